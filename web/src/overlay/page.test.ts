import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createBridge, defaultSettings, readSettings, setInterfaceLanguage, writeSettings } from '../shared';
import { ZH_CN_CATALOGUE } from '../shared/i18n/zh-CN';
import { createFakeBridge, deferred, type FakeBridge } from '../testing/fakeBridge';
import { untranslatedTexts } from '../testing/untranslated';
import { HINT_SEEN_KEY } from './capsule';
import { CARD_TEXTS } from './card';
import { startOverlayPage, type OverlayPage } from './page';
import { result, snapshot } from './testSnapshots';
import { MODEL_TEXTS } from './viewModel';

const BODY = /<body>([\s\S]*)<\/body>/.exec(readFileSync(resolve(import.meta.dirname, '../../overlay.html'), 'utf8'))![1];

interface Page {
  fake: FakeBridge;
  page: OverlayPage;
  root: HTMLElement;
  /** What the capsule shows: its label (or the screen reader's while recording) and its notice. */
  label(): string | null;
  notice(): string | null;
  buttons(): string[];
  click(action: string): void;
}

let pages: OverlayPage[] = [];

async function open(fake = scriptedFake(), storage: Storage | null = localStorage): Promise<Page> {
  document.body.className = '';
  document.body.innerHTML = BODY;
  const page = startOverlayPage({ doc: document, bridge: createBridge(fake.host), storage });
  pages.push(page);
  await page.started;
  const root = document.querySelector<HTMLElement>('.capsule-root')!;
  const text = (selector: string) => root.querySelector(selector)?.textContent ?? null;
  return {
    fake,
    page,
    root,
    label: () => (root.hidden ? null : (text('.capsule-label-text') ?? text('.capsule-sr'))),
    notice: () => text('.capsule-notice'),
    buttons: () => [...root.querySelectorAll('button')].map((b) => b.dataset.action ?? ''),
    click: (action) => root.querySelector<HTMLElement>(`button[data-action="${action}"]`)!.click(),
  };
}

function scriptedFake(): FakeBridge {
  const fake = createFakeBridge();
  fake.reply('get_capsule_dictation_state', null);
  fake.reply('capsule_result_is_saved', false);
  fake.reply('set_native_overlay_layout', null);
  fake.reply('native_overlay_hovered', false);
  fake.reply('dismiss_native_dictation', null);
  fake.reply('copy_native_dictation_result', null);
  fake.reply('hide_dictation_board', null);
  return fake;
}

const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});

afterEach(() => {
  for (const page of pages) page.destroy();
  pages = [];
  setInterfaceLanguage('en');
  vi.useRealTimers();
});

describe('start', () => {
  it('listens in order, then takes the current state; a failed step is skipped', async () => {
    const fake = scriptedFake();
    const order: string[] = [];
    const listen = fake.shell.listen.bind(fake.shell);
    fake.shell.listen = (event, handler) => {
      order.push(event);
      return listen(event, handler);
    };
    fake.failListen('capsule-result-saved', 'no');
    fake.reply('get_capsule_dictation_state', snapshot({ seq: 4 }));
    const p = await open(fake);
    expect(order.filter((e) => ['dictation-state', 'capsule-result-saved', 'native-dictation-meter'].includes(e))).toEqual([
      'dictation-state',
      'capsule-result-saved',
      'native-dictation-meter',
    ]);
    expect(p.label()).toBe('Recording');
    expect(p.root.classList.contains('native-overlay')).toBe(true);
    expect(p.root.dataset.sessionId).toBe('7');
    expect(document.body.classList.contains('is-native')).toBe(true);
    expect(p.root.querySelectorAll('.capsule-wave .capsule-bar')).toHaveLength(11);
    expect(p.root.querySelector('.capsule')?.getAttribute('data-state')).toBe('recording');
    expect(p.root.querySelector('button.capsule-button.leading.action-cancel')?.getAttribute('aria-label')).toBe('Cancel dictation');
    expect(p.root.querySelector('button.capsule-button.trailing.action-finish')?.getAttribute('title')).toBe('Finish recording');
  });

  it('clears every timer on unload and drops listeners that register late', async () => {
    const fake = scriptedFake();
    const late = deferred();
    let unlistened = 0;
    const listen = fake.shell.listen.bind(fake.shell);
    fake.shell.listen = (event, handler) =>
      event === 'fn-space-captured' ? late.promise.then(() => () => void (unlistened += 1)) : listen(event, handler);
    const p = await open(fake);
    fake.emit('dictation-state', result({ seq: 2, delivery: 'not_inserted', mode: 'assistant' }));
    window.dispatchEvent(new Event('pagehide'));
    late.resolve();
    await settle();
    expect(unlistened).toBe(1);
    expect(vi.getTimerCount()).toBe(0);
    const sent = fake.calls.length;
    fake.emit('dictation-state', snapshot({ seq: 9 }));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(fake.calls.length).toBe(sent);
    expect(p.fake.listenerCount('dictation-state')).toBe(0);
  });
});

describe('order', () => {
  it('ignores a lower seq and hides on idle', async () => {
    const p = await open();
    p.fake.emit('dictation-state', snapshot({ seq: 5, phase: 'transcribing' }));
    p.fake.emit('dictation-state', snapshot({ seq: 4 }));
    expect(p.label()).toBe('Transcribing…');
    p.fake.emit('dictation-state', { ...snapshot({ seq: 6 }), version: 2 });
    expect(p.label()).toBe('Transcribing…');
    p.fake.emit('dictation-state', snapshot({ seq: 7, phase: 'idle' }));
    expect(p.label()).toBeNull();
  });

  it('shows a saved result once for the reply and the event in either order, then the next recording', async () => {
    for (const replyFirst of [true, false]) {
      const fake = scriptedFake();
      const reply = fake.defer('capsule_result_is_saved');
      const p = await open(fake);
      p.fake.emit('dictation-state', result({ seq: 3, mode: 'dictation' }));
      expect(p.label(), 'unsaved first').toBe('Copy text first');
      expect(fake.callsOf('capsule_result_is_saved')).toEqual([{ sessionId: '7' }]);
      const saved = () => p.fake.emit('capsule-result-saved', { localScopeId: 'scope-1', resultId: 'r-1', generation: 1, revision: 1 });
      if (replyFirst) reply.resolve(true);
      else saved();
      await settle();
      if (replyFirst) saved();
      else reply.resolve(true);
      await settle();
      expect(p.label(), `saved (${replyFirst})`).toBe('Inserted');
      p.fake.emit('dictation-state', snapshot({ seq: 4, sessionId: 8 }));
      expect(p.label(), `next recording (${replyFirst})`).toBe('Recording');
      p.page.destroy();
    }
  });

  it('does not bring a dismissed view back on a late saved reply', async () => {
    const fake = scriptedFake();
    const reply = fake.defer('capsule_result_is_saved');
    const p = await open(fake);
    p.fake.emit('dictation-state', result({ seq: 3, mode: 'assistant', delivery: 'not_applicable', output: 'answer' }));
    p.click('dismiss');
    p.click('discard_unsaved');
    await vi.advanceTimersByTimeAsync(120);
    expect(fake.callsOf('dismiss_native_dictation')).toEqual([{ sessionId: '7', discardUnsaved: true, copiedUnsaved: false }]);
    expect(p.label()).toBeNull();
    reply.resolve(true);
    await settle();
    expect(p.label()).toBeNull();
  });
});

describe('actions', () => {
  it('asks before discarding unsaved text; after a copy it no longer asks', async () => {
    const p = await open();
    p.fake.emit('dictation-state', result({ seq: 2, mode: 'assistant', delivery: 'not_applicable', output: 'answer' }));
    expect(p.buttons()).toEqual(['dismiss', 'copy']);
    p.click('dismiss');
    expect([p.label(), p.notice(), p.buttons()]).toEqual(['Keep text', 'Discard the text that has not been saved?', ['keep_text', 'discard_unsaved']]);
    p.click('keep_text');
    expect(p.label()).toBe('Text is ready');

    p.click('copy');
    await settle();
    expect(p.fake.callsOf('copy_native_dictation_result')).toEqual([{ sessionId: '7' }]);
    expect([p.label(), p.buttons()]).toEqual(['Copied', []]);
    // Copied unsaved text hides after a second, telling the native side it was copied.
    await vi.advanceTimersByTimeAsync(1_000 + 120);
    expect(p.fake.callsOf('dismiss_native_dictation')).toEqual([{ sessionId: '7', discardUnsaved: false, copiedUnsaved: true }]);
    expect(p.label()).toBeNull();
  });

  it('answers a failed dismiss with the question only when the native side asks for confirmation', async () => {
    const p = await open();
    const finished = result({ seq: 2, mode: 'assistant', delivery: 'not_applicable', output: 'answer' });
    p.fake.emit('capsule-result-saved', { localScopeId: 'scope-1', resultId: 'r-1', generation: 1, revision: 1 });
    p.fake.emit('dictation-state', finished);
    p.fake.rejectOnce('dismiss_native_dictation', 'unsaved text requires confirmation');
    p.click('dismiss');
    await vi.advanceTimersByTimeAsync(120);
    expect(p.label()).toBe('Keep text');
    expect(p.root.classList.contains('is-leaving')).toBe(false);
    p.click('keep_text');
    p.fake.rejectOnce('dismiss_native_dictation', 'clipboard unavailable');
    p.click('dismiss');
    await vi.advanceTimersByTimeAsync(120);
    expect([p.label(), p.notice()]).toEqual(['Text is ready', 'Action failed. Please try again.']);
    expect(p.root.querySelector('.capsule-notice')?.getAttribute('role')).toBe('alert');
  });

  it('sends numeric ids to finish and cancel, runs one action at a time, ignores replies of another session', async () => {
    const p = await open();
    p.fake.emit('dictation-state', snapshot({ seq: 2 }));
    const finish = p.fake.defer('finish_native_dictation');
    p.click('finish');
    p.click('cancel');
    expect(p.fake.callsOf('finish_native_dictation')).toEqual([{ sessionId: 7 }]);
    expect(p.fake.callsOf('cancel_native_dictation')).toEqual([]);
    p.fake.emit('dictation-state', snapshot({ seq: 3, sessionId: 8 }));
    finish.reject('stale');
    await settle();
    expect(p.notice()).toBeNull();
    p.fake.rejectOnce('cancel_native_dictation', 'stale');
    p.click('cancel');
    await settle();
    expect(p.fake.callsOf('cancel_native_dictation')).toEqual([{ sessionId: 8 }]);
    expect(p.notice()).toBe('Action failed. Please try again.');
  });

  it('turns a copy failure into a way to the text, and sends recovery actions by name', async () => {
    const p = await open();
    p.fake.emit('capsule-result-saved', { localScopeId: 'scope-1', resultId: 'r-1', generation: 1, revision: 1 });
    p.fake.emit('dictation-state', result({ seq: 2, mode: 'assistant', delivery: 'not_applicable', output: 'answer' }));
    p.fake.rejectOnce('copy_native_dictation_result', 'clipboard unavailable');
    p.click('copy');
    await settle();
    expect([p.notice(), p.buttons()]).toEqual(['Could not copy. Open your text to select it.', ['dismiss', 'open_history']]);
    p.fake.reply('request_native_overlay_action', null);
    p.click('open_history');
    await settle();
    expect(p.fake.callsOf('request_native_overlay_action')).toEqual([{ sessionId: '7', action: 'open_history' }]);
  });

  it('sends "open_login" for setup still to finish', async () => {
    const p = await open();
    p.fake.emit('dictation-state', snapshot({ seq: 2, phase: 'error', localScopeId: null, error: { code: 'not_ready', params: { reason: 'setup_required' } } }));
    expect([p.label(), p.notice(), p.buttons()]).toEqual(['Could not record', 'Complete setup in the main window.', ['dismiss', 'open_login']]);
  });
});

describe('auto-hide, hover, meter and layout', () => {
  it('hides "Inserted" after a second unless the pointer rests on it; re-arms only on change', async () => {
    const p = await open();
    p.fake.emit('capsule-result-saved', { localScopeId: 'scope-1', resultId: 'r-1', generation: 1, revision: 1 });
    p.fake.emit('dictation-state', result({ seq: 2 }));
    expect([p.label(), p.notice(), p.buttons()]).toEqual(['Inserted', 'hello world', ['copy']]);
    expect(p.root.querySelector('.capsule-notice')?.getAttribute('translate')).toBe('no');
    p.fake.reply('native_overlay_hovered', true);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(p.fake.callsOf('dismiss_native_dictation')).toEqual([]);
    p.fake.reply('native_overlay_hovered', false);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(p.fake.callsOf('dismiss_native_dictation')).toEqual([]);
    await vi.advanceTimersByTimeAsync(250);
    expect(p.fake.callsOf('dismiss_native_dictation')).toEqual([{ sessionId: '7', discardUnsaved: false, copiedUnsaved: false }]);
  });

  it('does not hold a capsule without buttons, and asks the hover one request at a time', async () => {
    const fake = scriptedFake();
    const p = await open(fake);
    const hovered = fake.defer('native_overlay_hovered');
    p.fake.emit('dictation-state', snapshot({ seq: 2, phase: 'canceled' }));
    await vi.advanceTimersByTimeAsync(500);
    expect(fake.callsOf('native_overlay_hovered')).toHaveLength(1);
    p.root.querySelector('.capsule')!.dispatchEvent(new Event('pointerover', { bubbles: true }));
    await vi.advanceTimersByTimeAsync(300 + 120);
    expect(fake.callsOf('dismiss_native_dictation')).toHaveLength(1);
    hovered.resolve(true);
  });

  it('moves the bars for the shown session and lets them fall without events', async () => {
    const p = await open();
    p.fake.emit('dictation-state', snapshot({ seq: 2 }));
    const middle = () => p.root.querySelectorAll<HTMLElement>('.capsule-bar')[5].style.height;
    p.fake.emit('native-dictation-meter', { sessionId: '8', level: 1 });
    p.fake.emit('native-dictation-meter', { sessionId: '7', level: Number.NaN });
    expect(middle()).toBe('4px');
    p.fake.emit('native-dictation-meter', { sessionId: '7', level: 1 });
    expect(middle()).toBe('26px');
    await vi.advanceTimersByTimeAsync(1_000);
    expect(middle()).toBe('4px');
  });

  it('reports the size after a changed render and on every tick', async () => {
    localStorage.setItem(HINT_SEEN_KEY, '1');
    const p = await open();
    p.fake.emit('dictation-state', snapshot({ seq: 2 }));
    p.fake.emit('dictation-state', snapshot({ seq: 3, startedAtMs: Date.now() }));
    expect(p.fake.callsOf('set_native_overlay_layout')).toEqual([{ sessionId: '7', capsuleWidth: 220, noticeHeight: 0, noticeWidth: 0 }]);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(p.fake.callsOf('set_native_overlay_layout')).toHaveLength(3);
  });

  it('shows the Fn hint to a first recording only, and remembers it across pages', async () => {
    const p = await open();
    p.fake.emit('dictation-state', snapshot({ seq: 2, startedAtMs: Date.now() }));
    expect(p.notice()).toBe('Press Fn again to finish.');
    expect(localStorage.getItem(HINT_SEEN_KEY)).toBe('1');
    await vi.advanceTimersByTimeAsync(3_000);
    expect(p.notice()).toBeNull();
    p.page.destroy();
    const again = await open();
    again.fake.emit('dictation-state', snapshot({ seq: 2, sessionId: 9, startedAtMs: Date.now() }));
    expect(again.notice()).toBeNull();
  });
});

describe('card', () => {
  it('flashes the chord hint only while no dictation runs, and a capsule view cancels its end', async () => {
    const p = await open();
    const card = document.querySelector<HTMLElement>('.overlay-card')!;
    p.fake.emit('dictation-state', snapshot({ seq: 2 }));
    p.fake.emit('fn-space-captured');
    expect(card.dataset.state).toBe('idle');

    p.fake.emit('dictation-state', snapshot({ seq: 3, phase: 'idle' }));
    p.fake.emit('fn-left-shift-captured');
    expect(document.body.classList.contains('is-native')).toBe(false);
    const read = (name: string) => document.querySelector(`.${name}`)?.textContent;
    expect([card.dataset.state, read('card-label'), read('card-shortcut'), read('card-text'), read('card-notice')]).toEqual([
      'result',
      'Shortcut captured',
      'Fn + Left Shift',
      'Translation mode ready',
      'Speak, then release Fn to translate.',
    ]);
    expect(document.querySelector<HTMLElement>('.card-chip')!.hidden).toBe(false);
    await vi.advanceTimersByTimeAsync(1_800);
    expect(p.fake.callsOf('hide_dictation_board')).toHaveLength(1);

    p.fake.emit('fn-space-captured');
    expect(document.querySelector<HTMLElement>('.card-chip')!.hidden).toBe(true);
    p.fake.emit('dictation-state', snapshot({ seq: 4, sessionId: 8 }));
    await vi.advanceTimersByTimeAsync(2_000);
    expect(p.fake.callsOf('hide_dictation_board')).toHaveLength(1);
  });

  it('cycles the chip, writes only its field over what is stored now, and hides on request', async () => {
    const p = await open();
    p.fake.reply('set_translation_target_language', null);
    p.fake.emit('fn-left-shift-captured');
    // The main page changed another setting after this page loaded.
    writeSettings({ ...defaultSettings(), locale: 'zh-CN', translationTargetLanguage: 'zh' });
    const chip = document.querySelector<HTMLButtonElement>('.card-chip')!;
    chip.click();
    expect(p.fake.callsOf('set_translation_target_language')).toEqual([{ language: 'en' }]);
    expect(readSettings()).toMatchObject({ locale: 'zh-CN', translationTargetLanguage: 'en' });
    expect([chip.textContent, chip.title]).toEqual(['EN', 'Translation target: English. Click to switch.']);
    p.fake.emit('translation-target-language-changed', { language: 'zh' });
    expect(chip.textContent).toBe('中');
    p.fake.emit('translation-target-language-changed', { language: 'fr' });
    expect(chip.textContent).toBe('中');

    const storage = { getItem: () => null, setItem: () => { throw new Error('full'); } } as unknown as Storage;
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    p.page.destroy();
    const failing = await open(scriptedFake(), storage);
    failing.fake.reply('set_dictation_language', null);
    document.querySelector<HTMLButtonElement>('.card-chip')!.click();
    expect(failing.fake.callsOf('set_dictation_language')).toEqual([{ language: 'zh' }]);
    expect(errors).toHaveBeenCalled();
    errors.mockRestore();

    failing.fake.reply('shell:window|start_dragging', null);
    document.querySelector('.card-label')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
    document.querySelector('.card-chip')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
    expect(failing.fake.callsOf('shell:window|start_dragging')).toHaveLength(1);
    document.querySelector<HTMLButtonElement>('.card-hide')!.click();
    expect(failing.fake.callsOf('hide_dictation_board')).toHaveLength(1);
  });
});

describe('texts', () => {
  it('has a Chinese entry for every English text of the page', () => {
    const missing = [...MODEL_TEXTS, ...CARD_TEXTS].filter((text) => !ZH_CN_CATALOGUE.has(text));
    expect(missing).toEqual([]);
  });

  it('leaves no English on the page in Chinese', async () => {
    writeSettings({ ...defaultSettings(), locale: 'zh-CN' });
    const p = await open();
    expect(untranslatedTexts(document)).toEqual([]);
    p.fake.emit('fn-space-captured');
    p.fake.emit('capsule-result-saved', { localScopeId: 'scope-1', resultId: 'r-1', generation: 1, revision: 1 });
    p.fake.emit('dictation-state', result({ seq: 2, mode: 'assistant', delivery: 'not_applicable', output: 'Hello there' }));
    expect(untranslatedTexts(document)).toEqual([]);
    expect(p.label()).toBe('文字已生成');
  });
});
