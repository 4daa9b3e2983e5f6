import './main.css';
import { createBridge } from '../shared';
import { startMainPage } from './page';

const root = document.getElementById('app');
if (root) void startMainPage(root, createBridge());
