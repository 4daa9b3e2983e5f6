// The controller's screens over the real shell: every text translated in
// Chinese, the unbuilt views recognisable, the error screen too.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultSettings, setInterfaceLanguage, SETTINGS_STORAGE_KEY } from '../../shared';
import { untranslatedTexts } from '../../testing/untranslated';
import { showStartupError } from './bootstrap';
import type { Controller } from './controller';
import { ready, scriptedFake, startOverPageShell, TestGate } from './testHarness';

let controller: Controller | null = null;

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  document.body.replaceChildren();
});

afterEach(() => {
  controller?.destroy();
  controller = null;
  setInterfaceLanguage('en');
  vi.useRealTimers();
});

async function startInChinese(): Promise<{ root: HTMLElement; gate: TestGate; controller: Controller }> {
  localStorage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify({ version: 13, value: { ...defaultSettings(), locale: 'zh-CN' } }));
  const gate = new TestGate();
  const started = await startOverPageShell(scriptedFake(), gate);
  controller = started.controller;
  await vi.advanceTimersByTimeAsync(0);
  return { root: started.root, gate, controller };
}

describe('screens in Chinese', () => {
  it('leave no English on the sign-in view, every application view, the settings and details dialogs', async () => {
    const { root, gate, controller: page } = await startInChinese();
    expect(document.documentElement.lang).toBe('zh-CN');
    expect(root.querySelector('.onboarding-content h1')?.textContent).toBe('登录');
    expect(untranslatedTexts(document)).toEqual([]);

    gate.set(ready('a'));
    for (const view of ['home', 'history', 'dictionary', 'help', 'account', 'settings']) {
      page.navigate(view);
      await vi.advanceTimersByTimeAsync(0);
      expect(untranslatedTexts(document), view).toEqual([]);
    }
    const heading = root.querySelector<HTMLElement>('.app-content h1');
    expect(heading?.getAttribute('tabindex')).toBe('-1');
    expect(root.querySelector('.app-content .unbuilt-view p')?.textContent).toBe('尚未构建');

    page.navigate('history');
    window.dispatchEvent(new Event('focus'));
    await vi.advanceTimersByTimeAsync(0);
    expect(document.querySelector('dialog.settings-modal')).toBeNull();
  });

  it('the start-up error', () => {
    setInterfaceLanguage('zh-CN');
    const root = document.createElement('div');
    document.body.append(root);
    showStartupError(root, new Error(''));
    expect(root.querySelector('h1')?.textContent).toBe('无法启动 Quendle');
    expect(untranslatedTexts(root)).toEqual([]);
  });
});

describe('the unbuilt views', () => {
  it('each names its view in a focusable heading', async () => {
    const names: [string, string][] = [
      ['home', 'Home'],
      ['history', 'History'],
      ['dictionary', 'Dictionary'],
      ['help', 'Help'],
      ['account', 'Account'],
    ];
    const gate = new TestGate();
    const started = await startOverPageShell(scriptedFake(), gate, { websiteAuth: false });
    const root = started.root;
    controller = started.controller;
    gate.set(ready('a'));
    for (const [view, name] of names) {
      controller.navigate(view);
      const heading = root.querySelector<HTMLElement>('.app-content h1');
      expect(heading?.textContent, view).toBe(name);
      expect(document.activeElement, view).toBe(heading);
      expect(root.querySelector(`[data-view="${view}"].is-active`)?.getAttribute('aria-current'), view).toBe('page');
    }
  });
});
