// The modal dialog every page uses: a native <dialog> with a header (title
// and close button) and the caller's body.
import './design.css';
import './modal.css';
import { translateTree } from '../../shared';
import { element, isVisible } from './dom';
import { renderIcons } from './icons';

export interface ModalOptions {
  title: string;
  body: HTMLElement;
  /** Added to "app-modal" (for example "settings-modal"). */
  className?: string;
  /** Where focus goes on close when the element that had it before is gone. */
  returnFocus?: () => HTMLElement | null | undefined;
  onClose?: () => void;
  /** Focused first; else the body's first input, button, select or text area. */
  initialFocus?: HTMLElement | null;
}

export interface ModalHandle {
  dialog: HTMLDialogElement;
  close(): void;
}

let nextTitleId = 0;

function focusWithoutScroll(target: HTMLElement): void {
  target.focus({ preventScroll: true });
}

/** The first visible page heading that takes focus (`h1` with tabindex −1). */
function pageHeading(doc: Document): HTMLElement | null {
  for (const heading of doc.querySelectorAll<HTMLElement>('h1[tabindex="-1"]')) {
    if (isVisible(heading) && heading.closest('dialog') === null) return heading;
  }
  return null;
}

export function openModal(options: ModalOptions, doc: Document = document): ModalHandle {
  const opener = doc.activeElement instanceof HTMLElement && doc.activeElement !== doc.body ? doc.activeElement : null;
  const titleId = `app-modal-title-${(nextTitleId += 1)}`;

  const closeButton = element('button', {
    className: 'icon-command',
    text: '×',
    attributes: { type: 'button', 'data-action': 'close-modal', 'aria-label': 'Close' },
  });
  const dialog = element('dialog', {
    className: ['app-modal', options.className].filter(Boolean).join(' '),
    attributes: { 'aria-labelledby': titleId },
  });
  // The panel fills the dialog, so a click whose target is the dialog itself
  // landed on the backdrop.
  dialog.append(
    element('div', { className: 'app-modal-panel' }, [
      element('header', { className: 'app-modal-header' }, [
        element('h2', { className: 'app-modal-title', text: options.title, attributes: { id: titleId } }),
        closeButton,
      ]),
      element('div', { className: 'app-modal-body' }, [options.body]),
    ]),
  );

  const listeners = new AbortController();
  let closed = false;
  const close = () => {
    if (closed) return;
    closed = true;
    listeners.abort();
    if (dialog.open && typeof dialog.close === 'function') dialog.close();
    dialog.remove();
    const target = isVisible(opener) ? opener : (options.returnFocus?.() ?? null);
    const fallback = isVisible(target) ? target : pageHeading(doc);
    if (fallback) focusWithoutScroll(fallback);
    options.onClose?.();
  };

  const { signal } = listeners;
  closeButton.addEventListener('click', close, { signal });
  dialog.addEventListener(
    'keydown',
    (event) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      close();
    },
    { signal },
  );
  dialog.addEventListener(
    'cancel',
    (event) => {
      event.preventDefault();
      close();
    },
    { signal },
  );
  dialog.addEventListener(
    'click',
    (event) => {
      if (event.target === dialog) close();
    },
    { signal },
  );

  doc.body.append(dialog);
  translateTree(dialog);
  renderIcons(dialog);
  if (typeof dialog.showModal === 'function') dialog.showModal();
  else dialog.setAttribute('open', '');
  const controls = options.body.querySelectorAll<HTMLElement>('input, button, select, textarea');
  const first = options.initialFocus ?? [...controls].find((control) => isVisible(control)) ?? null;
  if (first) focusWithoutScroll(first);
  return { dialog, close };
}
