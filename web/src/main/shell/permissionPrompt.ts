// Asks, once per page life, for the permission voice input is missing, the
// first time the home view shows inside the application.
import type { Bridge } from '../../shared';
import { element } from './dom';
import { openModal, type ModalHandle } from './modal';
import type { ActiveView, ShellKeyboardState } from './state';
import { showToast } from './toast';

export type PermissionKind = 'accessibility' | 'input-monitoring' | 'keyboard';

export interface PermissionPromptState {
  activeView: ActiveView;
  keyboard: ShellKeyboardState;
}

export type PermissionSelector = (state: PermissionPromptState, insideShell: boolean) => PermissionKind | null;

/** A selector that answers at most once; every later question yields nothing. */
export function createStartupPermissionSelector(): PermissionSelector {
  let used = false;
  return (state, insideShell) => {
    if (used) return null;
    const { keyboard } = state;
    const ready =
      insideShell &&
      state.activeView === 'home' &&
      keyboard.permissionsChecked &&
      keyboard.statusMessage !== 'Connecting Fn capture';
    if (!ready) return null;
    used = true;
    if (keyboard.fnAvailable) return null;
    if (!keyboard.accessibilityGranted) return 'accessibility';
    if (!keyboard.inputMonitoringGranted || keyboard.inputMonitoringStatus === 'requires_restart') {
      return 'input-monitoring';
    }
    return 'keyboard';
  };
}

export const PERMISSION_MESSAGES: Record<PermissionKind, string> = {
  accessibility: 'Allow Accessibility access so Quendle can insert your words.',
  'input-monitoring': 'Allow Input Monitoring for the Fn shortcut. If already enabled, fully quit and reopen Quendle.',
  keyboard: 'The Fn shortcut is unavailable. Check your keyboard settings and set the Fn key action to Do Nothing.',
};

export interface StartupPermissionPrompt {
  /** Called after each render; shows the dialog when the selector yields a kind. */
  offer(state: PermissionPromptState, insideShell: boolean): void;
  destroy(): void;
}

export interface StartupPermissionPromptOptions {
  select?: PermissionSelector;
  toast?: (message: string, tone: 'error') => void;
}

export function createStartupPermissionPrompt(
  bridge: Bridge,
  { select = createStartupPermissionSelector(), toast = showToast }: StartupPermissionPromptOptions = {},
): StartupPermissionPrompt {
  let modal: ModalHandle | null = null;

  const show = (kind: PermissionKind) => {
    const later = element('button', { className: 'secondary-button', text: 'Later', attributes: { type: 'button' } });
    const open = element('button', {
      className: 'primary-button',
      text: 'Open System Settings',
      attributes: { type: 'button' },
    });
    const body = element('div', { className: 'startup-shortcut-body' }, [
      element('p', { text: PERMISSION_MESSAGES[kind] }),
      element('div', { className: 'modal-actions' }, [later, open]),
    ]);
    const handle = openModal({
      title: 'Set up voice input',
      body,
      className: 'startup-shortcut-modal',
      initialFocus: open,
      onClose: () => {
        modal = null;
      },
    });
    modal = handle;
    later.addEventListener('click', () => handle.close());
    open.addEventListener('click', () => {
      open.disabled = true;
      bridge.invoke('open_shortcut_settings', { target: kind }).then(
        () => handle.close(),
        () => {
          open.disabled = false;
          toast('Could not open System Settings. Please try again.', 'error');
        },
      );
    });
  };

  return {
    offer(state, insideShell) {
      const kind = select(state, insideShell);
      if (kind !== null && modal === null) show(kind);
    },
    destroy() {
      modal?.close();
    },
  };
}
