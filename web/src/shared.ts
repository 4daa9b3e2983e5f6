// What both pages load: the bridge, the shared helpers and the shared style.
// The bundler puts it in one chunk that both pages preload.
import './shared.css';

export { createBridge, BridgeUnavailableError, type Bridge, type QuendleShell, type Unlisten } from './bridge';
export { errorText } from './text';
