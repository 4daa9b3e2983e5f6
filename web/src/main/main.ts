import { createBridge } from '../shared';
import { bootstrap } from './controller/bootstrap';
import { pageModules } from './modules';
import { createPageShellKit } from './pageShellKit';

const bridge = createBridge();
void bootstrap({ document, window, bridge, modules: pageModules, kit: createPageShellKit(bridge) });
