// The "Check for updates" dialog: one at a time; opening it again focuses it.
import { t, type Bridge } from '../../shared';
import { element } from './dom';
import { openModal, type ModalHandle } from './modal';
import { readUpdate, updateDialogView, type UpdateDialogState } from './updateStatus';

export interface UpdateDialog {
  open(): void;
  /** Closes the dialog if it is open. */
  close(): void;
}

export function createUpdateDialog(bridge: Bridge): UpdateDialog {
  let modal: ModalHandle | null = null;
  let state: UpdateDialogState = { kind: 'checking' };
  // Every request carries the generation it was made in; a reply from an
  // earlier one (or after the dialog closed) changes nothing.
  let generation = 0;

  const status = element('p', { className: 'update-status', attributes: { role: 'status' } });
  const version = element('p', { className: 'update-version' });
  const note = element('p', { className: 'update-note muted' });
  const button = element('button', { className: 'primary-button', attributes: { type: 'button' } });
  const body = element('div', { className: 'update-body' }, [
    status,
    version,
    note,
    element('div', { className: 'modal-actions' }, [button]),
  ]);

  const render = () => {
    const view = updateDialogView(state);
    status.textContent = t(view.status);
    let versionText = '';
    if (view.installedVersion !== null) versionText = `${t('Installed version')}: ${view.installedVersion}`;
    if (view.latestVersion !== null) versionText += ` · ${t('Latest version')}: ${view.latestVersion}`;
    version.textContent = versionText;
    version.hidden = versionText === '';
    let noteText = view.note === null ? '' : t(view.note);
    if (view.note !== null && view.minimumOs !== null) noteText += ` ${t('Minimum macOS version')}: ${view.minimumOs}`;
    note.textContent = noteText;
    note.hidden = noteText === '';
    button.hidden = view.button === null;
    if (view.button !== null) {
      button.textContent = t(view.button.text);
      button.disabled = view.button.disabled;
      button.dataset.action = view.button.action;
    }
  };

  const settle = (request: number, next: UpdateDialogState) => {
    if (modal === null || request !== generation) return;
    state = next;
    render();
  };

  const check = () => {
    const request = (generation += 1);
    state = { kind: 'checking' };
    render();
    bridge.invoke('check_app_update').then(
      (reply) => {
        const update = readUpdate(reply);
        settle(request, update === null ? { kind: 'check_failed' } : { kind: 'checked', update });
      },
      () => settle(request, { kind: 'check_failed' }),
    );
  };

  const download = () => {
    if (state.kind !== 'checked' && state.kind !== 'opened') return;
    const { update } = state;
    const request = (generation += 1);
    state = { kind: 'opening', update };
    render();
    bridge.invoke('open_update_download').then(
      () => settle(request, { kind: 'opened', update }),
      () => settle(request, { kind: 'open_failed', update }),
    );
  };

  button.addEventListener('click', () => {
    if (button.dataset.action === 'download') download();
    else check();
  });

  return {
    open() {
      if (modal !== null) {
        (button.hidden ? modal.dialog.querySelector<HTMLElement>('[data-action="close-modal"]') : button)?.focus();
        return;
      }
      modal = openModal({
        title: 'Check for updates',
        body,
        className: 'update-modal',
        onClose: () => {
          modal = null;
          generation += 1;
        },
      });
      check();
    },
    close() {
      modal?.close();
    },
  };
}
