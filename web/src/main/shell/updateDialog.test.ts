import { afterEach, describe, expect, it } from 'vitest';
import { createBridge, setInterfaceLanguage } from '../../shared';
import { createFakeBridge } from '../../testing/fakeBridge';
import { untranslatedTexts } from '../../testing/untranslated';
import { createUpdateDialog } from './updateDialog';
import { updateDialogView, type Update } from './updateStatus';

afterEach(() => {
  document.body.replaceChildren();
  setInterfaceLanguage('en');
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const dialogs = () => document.querySelectorAll('dialog.update-modal');
const shown = () => {
  const dialog = document.querySelector('dialog.update-modal');
  const text = (selector: string) => {
    const node = dialog?.querySelector<HTMLElement>(selector);
    return node && !node.hidden ? node.textContent : null;
  };
  const button = dialog?.querySelector<HTMLButtonElement>('button.primary-button');
  return {
    status: text('.update-status'),
    version: text('.update-version'),
    note: text('.update-note'),
    button: button && !button.hidden ? `${button.textContent}${button.disabled ? ' (disabled)' : ''}` : null,
  };
};

const newer: Update = { available: true, currentVersion: '0.1.13', latestVersion: 'v0.2.0', minimumOs: '13.0' };

describe('update outcomes', () => {
  it('gives every outcome’s texts', () => {
    const cases: Array<[string, Parameters<typeof updateDialogView>[0], Partial<ReturnType<typeof updateDialogView>>]> = [
      ['checking', { kind: 'checking' }, { status: 'Checking for updates…', button: null }],
      ['failed', { kind: 'check_failed' }, { status: 'Could not check for updates. Check your connection and try again.', button: { text: 'Try again', action: 'retry', disabled: false } }],
      ['up to date', { kind: 'checked', update: { ...newer, available: false, latestVersion: '0.1.13' } }, { status: 'You’re up to date.', installedVersion: '0.1.13', latestVersion: null, button: null }],
      ['nothing published', { kind: 'checked', update: { ...newer, available: false, latestVersion: null } }, { status: 'No installer is currently published.', button: null }],
      ['available without a version', { kind: 'checked', update: { ...newer, latestVersion: null } }, { status: 'No installer is currently published.', button: null }],
      ['available', { kind: 'checked', update: newer }, { status: 'A new version is available.', latestVersion: 'v0.2.0', note: 'Download the installer, then open it to update the app.', minimumOs: '13.0', button: { text: 'Download installer', action: 'download', disabled: false } }],
      ['opening', { kind: 'opening', update: newer }, { button: { text: 'Download installer', action: 'download', disabled: true } }],
      ['opened', { kind: 'opened', update: newer }, { status: 'Installer download opened in your browser.' }],
      ['open failed', { kind: 'open_failed', update: newer }, { status: 'Could not open the installer. Check for updates again.', button: { text: 'Try again', action: 'retry', disabled: false } }],
    ];
    for (const [name, state, view] of cases) expect(updateDialogView(state), name).toMatchObject(view);
  });
});

describe('createUpdateDialog', () => {
  it('checks, offers the installer, opens it, and retries after a failed open', async () => {
    const fake = createFakeBridge();
    const check = fake.defer('check_app_update');
    const dialog = createUpdateDialog(createBridge(fake.host));
    dialog.open();
    expect(shown()).toEqual({ status: 'Checking for updates…', version: null, note: null, button: null });
    check.resolve(newer);
    await settle();
    expect(shown()).toEqual({
      status: 'A new version is available.',
      version: 'Installed version: 0.1.13 · Latest version: v0.2.0',
      note: 'Download the installer, then open it to update the app. Minimum macOS version: 13.0',
      button: 'Download installer',
    });
    const opening = fake.defer('open_update_download');
    document.querySelector<HTMLButtonElement>('dialog.update-modal button.primary-button')?.click();
    expect(shown().button).toBe('Download installer (disabled)');
    opening.reject('update_no_longer_available');
    await settle();
    expect(shown()).toMatchObject({ status: 'Could not open the installer. Check for updates again.', button: 'Try again' });
    fake.reply('check_app_update', { ...newer, available: false, latestVersion: '0.1.13', minimumOs: null });
    document.querySelector<HTMLButtonElement>('dialog.update-modal button.primary-button')?.click();
    await settle();
    expect(shown()).toEqual({ status: 'You’re up to date.', version: 'Installed version: 0.1.13', note: null, button: null });
    expect(fake.calls.map((call) => call.cmd)).toEqual(['check_app_update', 'open_update_download', 'check_app_update']);
  });

  it('reports an opened installer', async () => {
    const fake = createFakeBridge();
    fake.reply('check_app_update', newer);
    fake.reply('open_update_download', null);
    createUpdateDialog(createBridge(fake.host)).open();
    await settle();
    document.querySelector<HTMLButtonElement>('dialog.update-modal button.primary-button')?.click();
    await settle();
    expect(shown().status).toBe('Installer download opened in your browser.');
  });

  it('shows a failed or unreadable check with "Try again", and fails outside the application', async () => {
    for (const host of ['rejects', 'malformed', 'outside'] as const) {
      const fake = createFakeBridge();
      if (host === 'rejects') fake.reject('check_app_update', 'update_check_failed');
      else fake.reply('check_app_update', { available: 'yes' });
      const dialog = createUpdateDialog(createBridge(host === 'outside' ? {} : fake.host));
      dialog.open();
      await settle();
      expect(shown(), host).toMatchObject({ status: 'Could not check for updates. Check your connection and try again.', button: 'Try again' });
      dialog.close();
    }
  });

  it('ignores a reply that arrives after the dialog was closed', async () => {
    const fake = createFakeBridge();
    const late = fake.defer('check_app_update');
    const dialog = createUpdateDialog(createBridge(fake.host));
    dialog.open();
    dialog.close();
    const next = fake.defer('check_app_update');
    dialog.open();
    late.resolve(newer);
    await settle();
    expect(shown().status).toBe('Checking for updates…');
    next.resolve({ ...newer, available: false, latestVersion: null });
    await settle();
    expect(shown().status).toBe('No installer is currently published.');
  });

  it('keeps one dialog: opening again focuses it and checks nothing more', () => {
    const fake = createFakeBridge();
    fake.defer('check_app_update');
    const dialog = createUpdateDialog(createBridge(fake.host));
    dialog.open();
    (document.activeElement as HTMLElement | null)?.blur();
    dialog.open();
    expect(dialogs()).toHaveLength(1);
    expect(document.activeElement?.getAttribute('data-action')).toBe('close-modal');
    expect(fake.callsOf('check_app_update')).toHaveLength(1);
  });

  it('shows its texts in Chinese', async () => {
    setInterfaceLanguage('zh-CN');
    const fake = createFakeBridge();
    fake.reply('check_app_update', newer);
    createUpdateDialog(createBridge(fake.host)).open();
    await settle();
    expect(shown()).toEqual({
      status: '有新版本可用。',
      version: '已安装版本: 0.1.13 · 最新版本: v0.2.0',
      note: '下载安装程序，然后打开它以更新应用。 最低 macOS 版本: 13.0',
      button: '下载安装程序',
    });
    expect(document.querySelector('dialog.update-modal h2')?.textContent).toBe('检查更新');
    expect(untranslatedTexts(document.body)).toEqual([]);
  });
});
