import { afterEach, describe, expect, it, vi } from 'vitest';
import { createBridge, setInterfaceLanguage } from '../../shared';
import { createFakeBridge } from '../../testing/fakeBridge';
import { untranslatedTexts } from '../../testing/untranslated';
import { createStartupPermissionPrompt, createStartupPermissionSelector, type PermissionPromptState } from './permissionPrompt';

afterEach(() => {
  document.body.replaceChildren();
  setInterfaceLanguage('en');
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

const checked: PermissionPromptState = {
  activeView: 'home',
  keyboard: {
    fnAvailable: false,
    accessibilityGranted: false,
    inputMonitoringGranted: false,
    inputMonitoringStatus: 'required',
    permissionsChecked: true,
    statusMessage: 'Open Accessibility settings',
  },
};
const withKeyboard = (keyboard: Partial<PermissionPromptState['keyboard']>, activeView = checked.activeView) => ({
  activeView,
  keyboard: { ...checked.keyboard, ...keyboard },
});

describe('start-up permission selector', () => {
  it('picks the missing permission the first time home shows with checked permissions', () => {
    const cases: Array<[string, PermissionPromptState, string | null]> = [
      ['Fn capture available', withKeyboard({ fnAvailable: true }), null],
      ['no Accessibility', checked, 'accessibility'],
      ['no Input Monitoring', withKeyboard({ accessibilityGranted: true }), 'input-monitoring'],
      ['needs a restart', withKeyboard({ accessibilityGranted: true, inputMonitoringGranted: true, inputMonitoringStatus: 'requires_restart' }), 'input-monitoring'],
      ['both granted, Fn unavailable', withKeyboard({ accessibilityGranted: true, inputMonitoringGranted: true, inputMonitoringStatus: 'granted' }), 'keyboard'],
    ];
    for (const [name, state, kind] of cases) expect(createStartupPermissionSelector()(state, true), name).toBe(kind);
  });

  it('waits without using itself until home, inside the shell, checked and connected', () => {
    const select = createStartupPermissionSelector();
    expect(select(checked, false)).toBeNull();
    expect(select(withKeyboard({}, 'history'), true)).toBeNull();
    expect(select(withKeyboard({ permissionsChecked: false }), true)).toBeNull();
    expect(select(withKeyboard({ statusMessage: 'Connecting Fn capture' }), true)).toBeNull();
    expect(select(checked, true)).toBe('accessibility');
    expect(select(checked, true)).toBeNull();
  });

  it('answers once even when its first answer was nothing', () => {
    const select = createStartupPermissionSelector();
    expect(select(withKeyboard({ fnAvailable: true }), true)).toBeNull();
    expect(select(checked, true)).toBeNull();
  });
});

describe('start-up permission prompt', () => {
  it('shows the prompt once per page life, also after "Later"', () => {
    const prompt = createStartupPermissionPrompt(createBridge(createFakeBridge().host));
    prompt.offer(checked, true);
    const dialog = document.querySelector('dialog.startup-shortcut-modal');
    expect(dialog?.querySelector('h2')?.textContent).toBe('Set up voice input');
    expect(dialog?.querySelector('p')?.textContent).toBe('Allow Accessibility access so Quendle can insert your words.');
    const later = [...(dialog?.querySelectorAll('button') ?? [])].find((b) => b.textContent === 'Later');
    later?.click();
    expect(document.querySelector('dialog')).toBeNull();
    prompt.offer(checked, true);
    expect(document.querySelector('dialog')).toBeNull();
  });

  it('opens System Settings for the kind and closes, or tells of the failure', async () => {
    const fake = createFakeBridge();
    const toast = vi.fn();
    fake.rejectOnce('open_shortcut_settings', 'unsupported settings target');
    fake.reply('open_shortcut_settings', null);
    createStartupPermissionPrompt(createBridge(fake.host), { toast }).offer(withKeyboard({ accessibilityGranted: true }), true);
    const open = () => [...document.querySelectorAll('dialog button')].find((b) => b.textContent === 'Open System Settings') as HTMLButtonElement;
    expect(document.activeElement).toBe(open());
    open().click();
    expect(open().disabled).toBe(true);
    await settle();
    expect(toast).toHaveBeenCalledWith('Could not open System Settings. Please try again.', 'error');
    expect(open().disabled).toBe(false);
    open().click();
    await settle();
    expect(document.querySelector('dialog')).toBeNull();
    expect(fake.callsOf('open_shortcut_settings')).toEqual([{ target: 'input-monitoring' }, { target: 'input-monitoring' }]);
  });

  it('leaves no English in zh-CN for any kind', () => {
    setInterfaceLanguage('zh-CN');
    const kinds: PermissionPromptState[] = [checked, withKeyboard({ accessibilityGranted: true }), withKeyboard({ accessibilityGranted: true, inputMonitoringGranted: true })];
    for (const state of kinds) {
      createStartupPermissionPrompt(createBridge(createFakeBridge().host)).offer(state, true);
      expect(untranslatedTexts(document.body), state.keyboard.accessibilityGranted ? 'later kinds' : 'accessibility').toEqual([]);
      document.body.replaceChildren();
    }
  });
});
