// One short message at the bottom right; a new one replaces the old.
import './design.css';
import './toast.css';
import { t } from '../../shared';
import { element } from './dom';

export type ToastTone = 'neutral' | 'success' | 'error';

export interface Toaster {
  show(message: string, tone?: ToastTone): void;
  destroy(): void;
}

export const TOAST_DURATION_MS = 3_000;

export function createToaster(doc: Document = document): Toaster {
  let host: HTMLElement | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const clear = () => {
    clearTimeout(timer);
    timer = undefined;
  };
  return {
    show(message, tone = 'neutral') {
      if (host === null || !host.isConnected) {
        host = element('div', { className: 'toast-host', attributes: { 'data-toast-host': '' } });
        doc.body.append(host);
      }
      const toast = element('div', {
        className: `toast toast-${tone}`,
        text: t(message),
        attributes: { role: tone === 'error' ? 'alert' : 'status' },
      });
      host.replaceChildren(toast);
      clear();
      timer = setTimeout(() => {
        timer = undefined;
        toast.remove();
      }, TOAST_DURATION_MS);
    },
    destroy() {
      clear();
      host?.remove();
      host = null;
    },
  };
}

let pageToaster: Toaster | null = null;

/** The page's toast: one host, one toast at a time. */
export function showToast(message: string, tone: ToastTone = 'neutral'): void {
  pageToaster ??= createToaster();
  pageToaster.show(message, tone);
}
