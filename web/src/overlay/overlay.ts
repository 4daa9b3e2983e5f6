import './overlay.css';
import { createBridge } from '../shared';
import { startOverlayPage } from './page';

const root = document.getElementById('overlay');
if (root) void startOverlayPage(root, createBridge());
