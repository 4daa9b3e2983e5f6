import { afterEach, describe, expect, it, vi } from 'vitest';
import { createBridge, setInterfaceLanguage, translateTree } from '../../shared';
import { createFakeBridge } from '../../testing/fakeBridge';
import { untranslatedTexts } from '../../testing/untranslated';
import { createAppShell, type AppShellCallbacks } from './appShell';
import { createOnboardingShell } from './onboardingShell';
import { shellState } from '../../testing/shellState';

afterEach(() => {
  document.body.replaceChildren();
  setInterfaceLanguage('en');
});

function setup() {
  const fake = createFakeBridge();
  fake.reply('shell:window|start_dragging', null);
  const root = document.createElement('div');
  document.body.append(root);
  const callbacks = { onNavigate: vi.fn(), onSearch: vi.fn(), onOpenSettings: vi.fn() } satisfies AppShellCallbacks;
  const updateDialog = { open: vi.fn(), close: vi.fn() };
  const shell = createAppShell(root, callbacks, { bridge: createBridge(fake.host), updateDialog });
  return { fake, root, callbacks, shell, updateDialog };
}

const click = (root: ParentNode, selector: string) => (root.querySelector(selector) as HTMLElement).click();
const byText = (root: ParentNode, text: string) =>
  [...root.querySelectorAll<HTMLElement>('button')].find((button) => button.textContent?.includes(text)) as HTMLElement;

describe('application shell', () => {
  it('marks the active navigation item and keeps the grid’s view under the settings dialog', () => {
    const { root, shell } = setup();
    shell.render({ ...shellState, activeView: 'history' });
    const active = () => [...root.querySelectorAll('.nav-item.is-active')].map((b) => [b.getAttribute('data-view'), b.getAttribute('aria-current')]);
    expect(active()).toEqual([['history', 'page']]);
    expect(root.querySelector('.status-rail')?.hasAttribute('hidden')).toBe(true);
    shell.render({ ...shellState, activeView: 'settings' });
    expect(active()).toEqual([['settings', 'page']]);
    expect(shell.grid.dataset.view).toBe('history');
    expect(root.querySelectorAll('[aria-current]')).toHaveLength(1);
    shell.render(shellState);
    expect(shell.grid.dataset.view).toBe('home');
    expect(root.querySelector('.status-rail')?.hasAttribute('hidden')).toBe(false);
  });

  it('calls back for navigation, search, quick settings and the update check', () => {
    const { root, shell, callbacks, updateDialog } = setup();
    shell.render(shellState);
    click(root, '[data-view="dictionary"]');
    click(root, '[data-view="settings"]');
    const search = root.querySelector('input[type="search"]') as HTMLInputElement;
    expect(search.placeholder).toBe('Search transcripts...');
    search.value = 'meeting';
    search.dispatchEvent(new Event('input'));
    byText(root, 'Shortcuts').click();
    byText(root, 'Microphone').click();
    byText(root, 'Vocabulary').click();
    click(root, '.quick-settings-head .link-button');
    byText(root, 'Check for updates').click();
    expect(callbacks.onNavigate.mock.calls).toEqual([['dictionary'], ['settings'], ['dictionary']]);
    expect(callbacks.onSearch.mock.calls).toEqual([['meeting']]);
    expect(callbacks.onOpenSettings.mock.calls).toEqual([['shortcuts'], ['audio'], []]);
    expect(updateDialog.open).toHaveBeenCalledTimes(1);
    shell.setSearchQuery('other');
    expect(search.value).toBe('other');
  });

  it('drags the window from the title bar and its children, with the primary button only', () => {
    const { root, fake } = setup();
    const bar = root.querySelector('.title-bar') as HTMLElement;
    bar.dispatchEvent(new MouseEvent('mousedown', { button: 0, bubbles: true }));
    bar.firstElementChild?.dispatchEvent(new MouseEvent('mousedown', { button: 0, bubbles: true }));
    bar.dispatchEvent(new MouseEvent('mousedown', { button: 2, bubbles: true }));
    expect(fake.callsOf('shell:window|start_dragging')).toHaveLength(2);
  });

  it('renders the statistics, hidden statuses and version', () => {
    const { root, shell } = setup();
    const history = [{ text: 'word '.repeat(12_345), durationMs: null }];
    shell.render({ ...shellState, history, appVersion: '0.1.13', recording: { status: 'stopping' }, sessionHealth: { status: 'ready' } });
    const values = () => [...root.querySelectorAll('.metric-value')].map((v) => [v.textContent, v.classList.contains('is-empty')]);
    expect(values()).toEqual([['12.3K', false], ['—', true], ['—', true]]);
    expect(root.querySelector('.rail-version')?.textContent).toBe('Version v0.1.13');
    expect([...root.querySelectorAll('[data-status]')].map((s) => s.textContent)).toEqual(['Stopping', 'Session verified', '0 records', '00:00']);
    expect(root.querySelector('.title-bar-status')?.hasAttribute('hidden')).toBe(true);
    shell.render({ ...shellState, settings: { locale: 'zh-CN' }, history });
    expect(values()[0]).toEqual(['1.2万', false]);
  });

  it('renders every icon and leaves no placeholder', () => {
    const warn = vi.spyOn(console, 'warn');
    const { root } = setup();
    expect(root.querySelectorAll('[data-lucide]')).toHaveLength(0);
    expect(root.querySelectorAll('.nav-item svg')).toHaveLength(6);
    expect(warn).not.toHaveBeenCalled();
  });

  it('removes its listeners and empties the root on destroy', () => {
    const { root, shell, fake, callbacks } = setup();
    const button = root.querySelector('[data-view="help"]') as HTMLElement;
    const bar = root.querySelector('.title-bar') as HTMLElement;
    shell.destroy();
    button.click();
    bar.dispatchEvent(new MouseEvent('mousedown', { button: 0 }));
    expect(root.childElementCount).toBe(0);
    expect(callbacks.onNavigate).not.toHaveBeenCalled();
    expect(fake.calls).toEqual([]);
  });

  it('has no English left in zh-CN, before and after a render', () => {
    const { root, shell } = setup();
    setInterfaceLanguage('zh-CN');
    translateTree(root);
    expect(untranslatedTexts(root)).toEqual([]);
    shell.render({ ...shellState, settings: { locale: 'zh-CN' }, recording: { status: 'recording' }, sessionStats: { recordings: 2, recordedMs: 5_000 } });
    translateTree(root);
    expect(untranslatedTexts(root)).toEqual([]);
    expect(root.querySelector('.rail-version')?.textContent).toBe('版本不可用');
    expect(root.querySelector('.nav-item[data-view="history"]')?.textContent).toBe('历史记录');
  });
});

describe('onboarding shell', () => {
  it('shows the session health hidden, drags the window and empties the root on destroy', () => {
    const fake = createFakeBridge();
    fake.reply('shell:window|start_dragging', null);
    const root = document.createElement('div');
    const shell = createOnboardingShell(root, { bridge: createBridge(fake.host) });
    shell.renderSessionHealth({ status: 'unauthorized' });
    const health = root.querySelector('.title-bar-status') as HTMLElement;
    expect([health.textContent, health.hidden]).toEqual(['Session expired', true]);
    expect(shell.content.parentElement?.className).toBe('onboarding-frame');
    root.querySelector('.title-bar')?.dispatchEvent(new MouseEvent('mousedown', { button: 0 }));
    expect(fake.callsOf('shell:window|start_dragging')).toHaveLength(1);
    setInterfaceLanguage('zh-CN');
    translateTree(root);
    expect(untranslatedTexts(root)).toEqual([]);
    shell.destroy();
    expect(root.childElementCount).toBe(0);
  });
});
