import './overlay.css';
import { createBridge } from '../shared';
import { startOverlayPage } from './page';

startOverlayPage({ doc: document, bridge: createBridge() });
