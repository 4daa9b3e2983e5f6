// The bare shell of sign-in and onboarding: a title bar to drag the window
// by, above one content area.
import './design.css';
import './appShell.css';
import { createBridge, type Bridge } from '../../shared';
import { element, setText } from './dom';
import { sessionHealthText } from './shellView';
import type { SessionHealth } from './state';
import { createTitleBar } from './titleBar';

export interface OnboardingShell {
  content: HTMLElement;
  renderSessionHealth(health: SessionHealth): void;
  destroy(): void;
}

export function createOnboardingShell(root: HTMLElement, options: { bridge?: Bridge } = {}): OnboardingShell {
  const listeners = new AbortController();
  const health = element('span', { className: 'title-bar-status', attributes: { hidden: '' } });
  const titleBar = createTitleBar(options.bridge ?? createBridge(), listeners.signal, [
    element('span', { className: 'title-bar-title', text: 'Quendle', attributes: { hidden: '', translate: 'no' } }),
    health,
  ]);
  const content = element('main', { className: 'onboarding-content' });
  root.replaceChildren(element('div', { className: 'onboarding-frame' }, [titleBar, content]));
  return {
    content,
    renderSessionHealth(state) {
      setText(health, sessionHealthText(state));
    },
    destroy() {
      listeners.abort();
      root.replaceChildren();
    },
  };
}
