// The 36 px bar across the top of both shells. The window buttons float over
// it; pressing anywhere on it (its children too) drags the window.
import type { Bridge } from '../../shared';
import { element } from './dom';

export function createTitleBar(bridge: Bridge, signal: AbortSignal, children: HTMLElement[]): HTMLElement {
  const bar = element('header', { className: 'title-bar', attributes: { 'data-drag-region': '' } }, children);
  bar.addEventListener(
    'mousedown',
    (event) => {
      if (event.button !== 0) return;
      // Outside the application there is no window to drag.
      bridge.invoke('shell:window|start_dragging').catch(() => {});
    },
    { signal },
  );
  return bar;
}

/** The bold product name beside the waveform mark. */
export function createBrand(): HTMLElement {
  return element('div', { className: 'brand' }, [
    element('span', { className: 'brand-mark', attributes: { 'aria-hidden': 'true' } }),
    element('span', { className: 'brand-name', text: 'Quendle', attributes: { translate: 'no' } }),
  ]);
}
