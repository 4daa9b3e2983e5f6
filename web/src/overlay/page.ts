// The overlay page's DOM layer.
import { errorText, type Bridge } from '../shared';
import { initialPhase, phaseOf } from './core';

export async function startOverlayPage(root: HTMLElement, bridge: Bridge): Promise<void> {
  const phase = document.createElement('span');
  phase.className = 'phase';
  phase.textContent = initialPhase;
  root.replaceChildren(phase);
  try {
    await bridge.listen('dictation-state', (payload) => {
      phase.textContent = phaseOf(payload) ?? phase.textContent;
    });
  } catch (error) {
    console.error(errorText(error));
  }
}
