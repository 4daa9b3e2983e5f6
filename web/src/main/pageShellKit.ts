// The window's frame as the controller uses it, over the shell modules.
import type { Bridge } from '../shared';
import type { ShellKit } from './controller/shellKit';
import {
  createAppShell,
  createOnboardingShell,
  createStartupPermissionPrompt,
  openModal,
  renderIcons,
  showToast,
} from './shell';

function scrollToTopLeft(element: HTMLElement): void {
  element.scrollTop = 0;
  element.scrollLeft = 0;
}

export function createPageShellKit(bridge: Bridge): ShellKit {
  const prompt = createStartupPermissionPrompt(bridge);
  return {
    createAppShell(root, callbacks) {
      const shell = createAppShell(root, callbacks, { bridge });
      return {
        content: shell.content,
        setSearchQuery: (text) => shell.setSearchQuery(text),
        render: (state) => shell.render(state),
        scrollToTop: () => scrollToTopLeft(shell.grid),
        destroy: () => shell.destroy(),
      };
    },
    createOnboardingShell(root) {
      const shell = createOnboardingShell(root, { bridge });
      return {
        content: shell.content,
        renderSessionHealth: (health) => shell.renderSessionHealth(health),
        scrollToTop: () => scrollToTopLeft(shell.content),
        destroy: () => shell.destroy(),
      };
    },
    openModal(options) {
      const handle = openModal(options);
      return { element: handle.dialog, close: () => handle.close() };
    },
    showToast,
    renderIcons,
    offerPermissionPrompt: (state, insideShell) => prompt.offer(state, insideShell),
    destroy: () => prompt.destroy(),
  };
}
