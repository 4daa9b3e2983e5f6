import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readSettings, SETTINGS_STORAGE_KEY } from '../../shared';
import { DICTIONARY_KEY } from '../dictionary/dictionaryStore';
import { createHistoryStore } from '../history/historyStore';
import { KEYBOARD_EVENTS } from '../keyboard/keyboardClient';
import { pageModules } from '../modules';
import { createUnbuiltView } from '../placeholders/unbuiltView';
import { FIRST_RENDER_MARK, NATIVE_EVENTS } from './controller';
import { pendingPayload, ready, scriptedFake, startHarness, TestGate, type Harness } from './testHarness';

const commands = (h: Harness) => h.fake.calls.map((call) => call.cmd);

let harness: Harness | null = null;

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});

afterEach(() => {
  harness?.controller.destroy();
  harness = null;
  vi.useRealTimers();
});

async function start(options: Parameters<typeof startHarness>[0] = {}): Promise<Harness> {
  harness = await startHarness(options);
  return harness;
}

describe('start-up', () => {
  it('pushes the output locale, terms, address and the seven settings before the gate, then asks the version', async () => {
    localStorage.setItem(
      DICTIONARY_KEY,
      JSON.stringify({ version: 1, value: [{ id: '1', term: ' Quendle ', createdAt: 'a', updatedAt: 'b' }] }),
    );
    const fake = scriptedFake();
    const registered: string[] = [];
    const listen = fake.shell.listen.bind(fake.shell);
    fake.shell.listen = (event, handler) => {
      registered.push(event);
      return listen(event, handler);
    };
    const h = await start({ fake });

    expect(commands(h)).toEqual([
      'analytics_set_context',
      'set_dictation_output_locale',
      'set_dictation_keyterms',
      'set_dictation_api_base_url',
      'set_app_locale',
      'set_native_microphone',
      'set_interaction_sounds',
      'set_dictation_provider',
      'set_smart_polish',
      'set_dictation_language',
      'set_translation_target_language',
      'set_native_dictation_gate',
      // The devices start after the gate: the keyboard client asks its status.
      'keyboard_permission_status',
      'shell:app|version',
    ]);
    expect(h.fake.callsOf('set_dictation_keyterms')).toEqual([{ keyterms: ['Quendle'] }]);
    expect(h.fake.callsOf('set_dictation_api_base_url')).toEqual([
      { url: 'https://api.quendle.com/quendle', serverId: 'tamselflow', localDebug: false },
    ]);
    expect(h.fake.callsOf('set_native_microphone')).toEqual([{ uid: null }]);
    expect(h.fake.callsOf('set_native_dictation_gate')).toEqual([{ blockReason: 'checking_session', localScopeId: null }]);
    expect(registered).toEqual([...NATIVE_EVENTS, ...KEYBOARD_EVENTS]);
    expect(h.controller.store.getState()).toMatchObject({ activeView: 'auth', appVersion: '0.1.13' });
    expect(h.root.querySelector('[data-shell="onboarding"] h1')?.textContent).toBe('Sign in');
  });

  it('marks its first render once, with the shell drawn', async () => {
    const drawnAtMark: boolean[] = [];
    const spy = vi.spyOn(performance, 'mark').mockImplementation((name) => {
      if (name === FIRST_RENDER_MARK) drawnAtMark.push(document.querySelector('[data-shell="onboarding"]') !== null);
      return undefined as unknown as PerformanceMark;
    });
    const h = await start();
    h.controller.store.update((state) => ({ ...state, activeView: 'history' }));
    await h.settle();
    spy.mockRestore();
    expect(drawnAtMark).toEqual([true]);
  });

  it('shows the version only once a non-empty text arrives', async () => {
    const rows: [string, unknown, string][] = [
      ['a version', ' v0.2.0 ', 'v0.2.0'],
      ['an empty text', '  ', 'Version unavailable'],
      ['not a text', 13, 'Version unavailable'],
    ];
    for (const [name, reply, shown] of rows) {
      const fake = scriptedFake();
      fake.reply('shell:app|version', reply);
      const h = await start({ fake });
      expect(h.controller.store.getState().appVersion, name).toBe(shown);
      h.controller.destroy();
    }
    const failing = scriptedFake();
    failing.reject('shell:app|version', 'no window');
    expect((await start({ fake: failing })).controller.store.getState().appVersion).toBe('Version unavailable');
  });

  it('outside the application sends nothing native and says the keyboard needs the app', async () => {
    const h = await start({ insideShell: false });
    expect(h.fake.calls).toEqual([]);
    expect(h.controller.store.getState().keyboard).toMatchObject({
      fnAvailable: false,
      statusMessage: 'Native keyboard controls require the macOS app',
    });
  });

  it('skips an event it cannot listen to and hears the others', async () => {
    const fake = scriptedFake();
    fake.failListen('dictation-recovery', 'denied');
    const h = await start({ fake });
    for (const event of NATIVE_EVENTS) {
      expect(h.fake.listenerCount(event), event).toBe(event === 'dictation-recovery' ? 0 : 1);
    }
  });

  it('pushes the output locale again when the browser languages change', async () => {
    const h = await start();
    const languages = vi.spyOn(window.navigator, 'languages', 'get').mockReturnValue(['en-GB', 'zh-HK']);
    window.dispatchEvent(new Event('languagechange'));
    languages.mockRestore();
    expect(h.fake.callsOf('set_dictation_output_locale').at(-1)).toEqual({ locale: 'cmn-Hant' });
  });
});

describe('setting queues through the controller', () => {
  it('reports "error" after four failed sends, does not resend on render, resends on focus', async () => {
    const fake = scriptedFake();
    fake.reject('set_app_locale', 'unsupported app locale');
    const h = await start({ fake });
    await vi.advanceTimersByTimeAsync(100 + 400 + 1000);
    expect(h.fake.callsOf('set_app_locale')).toHaveLength(4);
    expect(h.controller.store.getState().nativeSyncStatus).toMatchObject({ 'interface-language': 'error', 'smart-polish': 'saved' });

    h.controller.navigate('history');
    await h.settle();
    expect(h.fake.callsOf('set_app_locale')).toHaveLength(4);

    h.fake.reply('set_app_locale', null);
    window.dispatchEvent(new Event('focus'));
    await h.settle();
    expect(h.fake.callsOf('set_app_locale')).toHaveLength(5);
    expect(h.controller.store.getState().nativeSyncStatus?.['interface-language']).toBe('saved');
  });

  it('sends a changed setting once, on the next render', async () => {
    const h = await start();
    h.controller.store.update((s) => ({ ...s, settings: { ...s.settings, smartPolishEnabled: true, smartPolishStyle: 'formal' } }));
    h.controller.store.update((s) => ({ ...s, activeView: 'help' }));
    await h.settle();
    expect(h.fake.callsOf('set_smart_polish')).toEqual([
      { enabled: false, style: 'standard' },
      { enabled: true, style: 'formal' },
    ]);
  });
});

describe('sign-in-gate reactions', () => {
  const rows: [string, Parameters<typeof ready>[1], { blockReason: string | null }, string][] = [
    ['onboarding still to do', { completed: false }, { blockReason: 'setup_required' }, 'onboarding'],
    ['onboarding done', { completed: true }, { blockReason: null }, 'home'],
    ['onboarding deferred', { deferred: true }, { blockReason: null }, 'home'],
    ['a completed user on a device not yet activated', { completed: true, activated: false }, { blockReason: null }, 'home'],
  ];
  for (const [name, progress, push, view] of rows) {
    it(`ready with ${name}`, async () => {
      const h = await start();
      h.gate.set(ready('a', progress));
      await h.settle();
      expect(h.fake.callsOf('set_native_dictation_gate').at(-1)).toEqual({ ...push, localScopeId: 'a-scope' });
      expect(h.controller.store.getState().activeView).toBe(view);
      expect(h.fake.callsOf('list_pending_dictation_results')).toEqual([{ localScopeId: 'a-scope' }]);
    });
  }

  it('reads the account history on a switch and clears the regenerating list', async () => {
    const history = createHistoryStore(localStorage);
    history.add('b-scope', { id: 'b1', text: 'from b', durationMs: 4000, createdAt: '2025-01-01T00:00:00Z' });
    const h = await start();
    h.gate.set(ready('a'));
    h.controller.store.update((s) => ({ ...s, regeneratingResults: ['x'], activeView: 'dictionary' }));
    h.gate.set(ready('b'));
    await h.settle();
    const state = h.controller.store.getState();
    expect(state.history.map((e) => e.id)).toEqual(['b1']);
    expect(state.sessionStats).toEqual({ recordings: 1, recordedMs: 4000 });
    expect(state.regeneratingResults).toEqual([]);
    expect(state.account?.id).toBe('b');
    expect(state.activeView).toBe('dictionary');
    expect(h.fake.callsOf('list_pending_dictation_results').at(-1)).toEqual({ localScopeId: 'b-scope' });
  });

  it('signing out clears the account data and closes the gate', async () => {
    const h = await start();
    h.gate.set(ready('a'));
    h.fake.emit('native-dictation-result', pendingPayload('a-scope'));
    await h.settle();
    expect(h.controller.store.getState().history).toHaveLength(1);

    h.gate.set({ status: 'signed_out', reason: 'missing_session' });
    await h.settle();
    expect(h.fake.callsOf('set_native_dictation_gate').at(-1)).toEqual({ blockReason: 'sign_in_required', localScopeId: null });
    expect(h.controller.store.getState()).toMatchObject({
      activeView: 'auth',
      history: [],
      account: null,
      sessionStats: { recordings: 0, recordedMs: 0 },
      historyStatus: 'ready',
    });
    // A late result of the old account no longer reaches the page.
    h.fake.emit('native-dictation-result', pendingPayload('a-scope', { resultId: 'r2' }));
    expect(h.controller.store.getState().history).toEqual([]);
  });

  it('an unreadable history reads as empty and "read_error"', async () => {
    localStorage.setItem('quendle.history.a-scope', 'not json');
    const h = await start();
    h.gate.set(ready('a'));
    await h.settle();
    expect(h.controller.store.getState()).toMatchObject({ history: [], historyStatus: 'read_error' });
    expect(h.fake.callsOf('list_pending_dictation_results')).toEqual([]);
  });
});

describe('native events', () => {
  it("ignores another account's result; it arrives through the listing after that account signs in", async () => {
    const h = await start();
    h.gate.set(ready('a'));
    h.fake.emit('native-dictation-result', pendingPayload('b-scope'));
    await h.settle();
    expect(h.controller.store.getState().history).toEqual([]);

    h.fake.reply('list_pending_dictation_results', [pendingPayload('b-scope')]);
    h.gate.set(ready('b'));
    await h.settle();
    expect(h.controller.store.getState().history.map((e) => e.id)).toEqual(['r1']);
    expect(h.fake.callsOf('ack_dictation_result')).toHaveLength(1);
  });

  it('a language change from the native side ends after one round, and "hi-en" is ignored', async () => {
    const fake = scriptedFake();
    const h = await start({ fake });
    fake.reply('set_dictation_language', (args: unknown) => {
      fake.emit('dictation-language-changed', { language: (args as { language: string }).language });
      return null;
    });
    fake.emit('dictation-language-changed', { language: 'de' });
    await h.settle();
    expect(h.fake.callsOf('set_dictation_language')).toEqual([{ language: 'auto' }, { language: 'de' }]);
    expect(readSettings(localStorage).transcriptionLanguage).toBe('de');

    fake.emit('dictation-language-changed', { language: 'hi-en' });
    fake.emit('translation-target-language-changed', { language: 'fr' });
    await h.settle();
    expect(h.controller.store.getState().settings).toMatchObject({ transcriptionLanguage: 'de', translationTargetLanguage: 'auto' });
    expect(h.fake.callsOf('set_dictation_language')).toHaveLength(2);
  });

  it('applies a language change even when the settings cannot be saved', async () => {
    const h = await start();
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const full = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    h.fake.emit('translation-target-language-changed', { language: 'zh' });
    full.mockRestore();
    expect(logged).toHaveBeenCalled();
    logged.mockRestore();
    expect(h.controller.store.getState().settings.translationTargetLanguage).toBe('zh');
    expect(localStorage.getItem(SETTINGS_STORAGE_KEY)).toBeNull();
  });

  it('recovery actions act whatever the gate says', async () => {
    const h = await start();
    h.fake.emit('dictation-recovery', { action: 'history', resultId: null });
    expect(h.controller.store.getState().activeView).toBe('history');
    h.fake.emit('dictation-recovery', { action: 'audio_settings', resultId: null });
    expect(h.controller.store.getState().activeView).toBe('settings');
    h.fake.emit('dictation-recovery', { action: 'sign_in', resultId: null });
    expect(h.controller.store.getState().activeView).toBe('settings');
  });

  it('opens the details of a held entry, of a pending one, or else the history', async () => {
    const h = await start();
    h.gate.set(ready('a'));
    h.fake.emit('native-dictation-result', pendingPayload('a-scope'));
    h.fake.emit('dictation-recovery', { action: 'details', resultId: 'r1' });
    expect(h.kit.modals.map((m) => m.title)).toEqual(['Dictation details']);

    h.fake.reply('list_pending_dictation_results', [pendingPayload('a-scope', { resultId: 'r7' })]);
    h.fake.emit('dictation-recovery', { action: 'details', resultId: 'r7' });
    await h.settle();
    expect(h.kit.modals.map((m) => m.title)).toEqual(['Dictation details', 'Dictation details']);

    h.fake.emit('dictation-recovery', { action: 'details', resultId: 'nowhere' });
    await h.settle();
    expect(h.controller.store.getState().activeView).toBe('history');
  });

  it('an unauthorized session refreshes the sign-in gate', async () => {
    const h = await start();
    h.fake.emit('native-session-unauthorized');
    expect(h.gate.refresh).toHaveBeenCalledTimes(1);

    h.gate.set(ready('a'));
    h.coordinator.set({ status: 'unauthorized' });
    expect(h.controller.store.getState().sessionHealth).toEqual({ status: 'unauthorized' });
    await h.settle();
    expect(h.gate.refresh).toHaveBeenCalledTimes(2);
  });
});

describe('devices', () => {
  function mediaDevices(inputs: { deviceId: string; label: string }[]) {
    const target = new EventTarget();
    return Object.assign(target, {
      enumerateDevices: async () => inputs.map((input) => ({ ...input, kind: 'audioinput', groupId: '' })),
    });
  }

  it('clears a vanished microphone only when inputs show their ids', async () => {
    localStorage.setItem(
      SETTINGS_STORAGE_KEY,
      JSON.stringify({ version: 13, value: { ...readSettings(localStorage), microphoneDeviceId: 'usb-mic' } }),
    );
    const rows: [string, { deviceId: string; label: string }[] | null, string][] = [
      ['no media devices at all', null, 'usb-mic'],
      ['ids hidden before permission', [{ deviceId: '', label: '' }], 'usb-mic'],
      ['the device still there', [{ deviceId: 'usb-mic', label: 'USB' }], 'usb-mic'],
      ['the device gone', [{ deviceId: 'built-in', label: 'Built-in' }], ''],
    ];
    for (const [name, inputs, kept] of rows) {
      Object.defineProperty(window.navigator, 'mediaDevices', {
        configurable: true,
        value: inputs ? mediaDevices(inputs) : undefined,
      });
      try {
        const h = await start();
        expect(h.controller.store.getState().settings.microphoneDeviceId, name).toBe(kept);
        expect(h.controller.store.getState().audioInputs, name).toEqual(inputs ?? []);
        expect(readSettings(localStorage).microphoneDeviceId, name).toBe(kept);
        h.controller.destroy();
      } finally {
        delete (window.navigator as { mediaDevices?: unknown }).mediaDevices;
      }
    }
  });
});

describe('rendering', () => {
  it('never renders inside a render: a change made while rendering renders once more after it', async () => {
    const h = await start({
      modules: {
        views: {
          ...pageModules.views,
          help: (context) => {
            context.store.update((s) => ({ ...s, audioInputs: [{ deviceId: 'x', label: 'x' }] }));
            return createUnbuiltView('Help');
          },
        },
      },
    });
    const before = h.kit.renders.length;
    h.controller.navigate('help');
    expect(h.kit.renders.slice(before)).toEqual(['app:help', 'app:help']);
    expect(h.kit.nested).toBe(0);
  });

  it('shows settings as a dialog over the current view and returns there when it closes', async () => {
    const h = await start();
    h.controller.navigate('dictionary');
    h.controller.navigate('settings');
    expect(h.kit.modals.map((m) => m.title)).toEqual(['Settings']);
    expect(h.root.querySelector('h1')?.textContent).toBe('Dictionary');
    h.kit.modals[0].close();
    expect(h.controller.store.getState().activeView).toBe('dictionary');
  });

  it('the settings page may enable sign-in, which shows the sign-in view', async () => {
    let enableLogin: (() => void) | undefined;
    const h = await start({
      modules: {
        createSettingsPage: (options) => {
          enableLogin = options.enableLogin;
          return { element: document.createElement('section'), update() {}, destroy() {} };
        },
      },
    });
    h.controller.navigate('settings');
    enableLogin?.();
    expect(h.controller.store.getState().activeView).toBe('auth');
    expect(h.kit.modals).toHaveLength(1);
    expect(h.root.querySelector('[data-shell="onboarding"]')).not.toBeNull();
  });

  it('refuses to navigate to the sign-in view or an unknown one', async () => {
    const h = await start();
    expect(h.controller.navigate('auth')).toBe(false);
    expect(h.controller.navigate('nowhere')).toBe(false);
    expect(h.controller.navigate('help')).toBe(true);
    expect(h.controller.store.getState().activeView).toBe('help');
  });
});

describe('history actions', () => {
  it('regenerates with a whole duration and the creation time in milliseconds', async () => {
    const h = await start();
    h.fake.reply('regenerate_dictation_result', 2);
    const entry = {
      ...createHistoryStore(localStorage).add('a-scope', {
        id: 'r1',
        text: 'question',
        mode: 'assistant',
        durationMs: 1234.6,
        createdAt: '2025-03-01T10:00:00.250Z',
      }),
    };
    await expect(h.controller.historyActions.regenerate(entry)).rejects.toMatchObject({ code: 'unauthorized' });
    h.gate.set(ready('a'));
    await h.controller.historyActions.regenerate(entry);
    expect(h.fake.callsOf('regenerate_dictation_result')).toEqual([
      {
        localScopeId: 'a-scope',
        resultId: 'r1',
        mode: 'assistant',
        transcript: 'question',
        targetLanguage: null,
        durationMs: 1235,
        completedAtMs: Date.parse('2025-03-01T10:00:00.250Z'),
      },
    ]);
    await h.controller.historyActions.regenerate({ ...entry, durationMs: null });
    expect(h.fake.callsOf('regenerate_dictation_result').at(-1)).toMatchObject({ durationMs: null });
  });

  it('removes an entry for good and refuses without an account', async () => {
    const h = await start();
    h.gate.set(ready('a'));
    h.fake.emit('native-dictation-result', pendingPayload('a-scope', { regenerated: true, final: false }));
    const [entry] = h.controller.store.getState().history;
    expect(h.controller.historyActions.isRegenerating('r1')).toBe(true);
    await h.controller.historyActions.remove(entry);
    expect(h.controller.store.getState()).toMatchObject({ history: [], regeneratingResults: [], sessionStats: { recordings: 0 } });
    expect(createHistoryStore(localStorage).isDeleted('a-scope', 'r1')).toBe(true);

    h.gate.set({ status: 'signed_out', reason: 'missing_session' });
    await expect(h.controller.historyActions.remove(entry)).rejects.toThrow('History account unavailable');
  });

  it('retries an unreadable history and starts over with a backup', async () => {
    localStorage.setItem('quendle.history.a-scope', '{');
    const h = await start();
    h.gate.set(ready('a'));
    h.controller.retryHistory();
    expect(h.controller.store.getState().historyStatus).toBe('read_error');
    h.controller.startNewHistory();
    await h.settle();
    expect(h.controller.store.getState().historyStatus).toBe('ready');
    expect(Object.keys(localStorage).some((key) => key.startsWith('quendle.history.a-scope.unreadable-'))).toBe(true);
    expect(h.fake.callsOf('list_pending_dictation_results').length).toBeGreaterThan(0);
  });
});

describe('destroy', () => {
  it('unregisters everything and ignores late replies and events', async () => {
    const fake = scriptedFake();
    const version = fake.defer('shell:app|version');
    const gate = new TestGate();
    const h = await start({ fake, gate });
    const sent = fake.calls.length;

    window.dispatchEvent(new Event('beforeunload'));
    expect(fake.unlistenCount).toBe(fake.listenCount);
    expect(gate.destroyed).toHaveBeenCalled();

    version.resolve('9.9.9');
    fake.emit('native-dictation-result', pendingPayload('a-scope'));
    gate.set(ready('a'));
    window.dispatchEvent(new Event('focus'));
    await h.settle();
    expect(fake.calls.length).toBe(sent);
    expect(h.controller.store.getState().appVersion).toBe('Version unavailable');
  });
});
