// The main page's controller: builds the page modules and wires them, owns
// the store, pushes every dictation setting and the readiness gate to the
// native side, stores native results in the account's history and reacts to
// the native events. Outside the application (a plain browser) every native
// step is skipped.
import {
  isTranscriptionLanguage,
  isTranslationTarget,
  readSettings,
  serverById,
  setInterfaceLanguage,
  translateTree,
  writeSettings,
  type Bridge,
  type WebSettings,
} from '../../shared';
import { createAnalyticsClient, createContextSync, createInertAnalyticsClient } from '../analytics/analyticsClient';
import { dictationOutputLocale, preferredLanguages } from '../analytics/outputLocale';
import { pageAccountOf } from '../auth/pageAccount';
import { createCustomTermPush } from '../dictionary/customTerms';
import { createDictionaryStore } from '../dictionary/dictionaryStore';
import type { HistoryEntry } from '../history/historyEntry';
import { createHistoryStore } from '../history/historyStore';
import { readPendingResult } from '../history/pendingResult';
import type { PageModules } from '../modules';
import { applyAppearance } from '../shell';
import type { WebsiteAuth } from '../seam/auth';
import type { AuthGateState, FirstDictationTranscription } from '../seam/gate';
import type { HistoryActions, Navigate, ViewContext } from '../seam/views';
import { accountScope, deviceActivationOf, nativeGateFor, setupKindOf, targetViewFor } from './gateTable';
import { Renderer } from './renderer';
import { ResultLedger } from './results';
import { createSettingQueues } from './settingQueues';
import type { ShellKit } from './shellKit';
import { initialUiState, sessionStatsOf, UiStore, type ActiveView, type AudioInput, type UiState } from './store';

export const NATIVE_EVENTS = [
  'native-session-unauthorized',
  'native-dictation-result',
  'native-dictation-results-changed',
  'dictation-recovery',
  'dictation-language-changed',
  'translation-target-language-changed',
] as const;

/** The page's first render, marked for the start-up benchmark (bench/startup_bench.cpp). */
export const FIRST_RENDER_MARK = 'quendle-first-render';

const NAVIGABLE: readonly string[] = ['home', 'history', 'dictionary', 'account', 'settings', 'help', 'onboarding'];
const OUTSIDE_SHELL_KEYBOARD_MESSAGE = 'Native keyboard controls require the macOS app';

export interface ControllerOptions {
  root: HTMLElement;
  bridge: Bridge;
  insideShell: boolean;
  /** The sign-in client, broker and router's destroy (inside the shell only). */
  websiteAuth: WebsiteAuth | null;
  modules: PageModules;
  kit: ShellKit;
  window?: Window;
  storage?: Storage;
}

/** The controller's handle; tests also reach the store and the operations it hands out. */
export interface Controller {
  store: UiStore;
  navigate: Navigate;
  historyActions: HistoryActions;
  retryHistory(): void;
  startNewHistory(): void;
  destroy(): void;
}

function errorCode(code: string): Error & { code: string } {
  return Object.assign(new Error(code), { code });
}

/** A whole number of milliseconds for the native side, or null when there is none. */
function wholeMs(value: number | null | undefined): number | null {
  if (typeof value !== 'number' || !Number.isFinite(value) || value < 0) return null;
  return Math.round(value);
}

/**
 * What the controller has set up, undone in reverse order when the page
 * unloads, or at once when start-up fails part way (so nothing half-built
 * keeps answering focus or native events).
 */
class Lifetime {
  ended = false;
  private readonly steps: (() => void)[] = [];

  onEnd(step: () => void): void {
    if (this.ended) step();
    else this.steps.push(step);
  }

  end(): void {
    if (this.ended) return;
    this.ended = true;
    for (const step of this.steps.splice(0).reverse()) {
      try {
        step();
      } catch (error) {
        console.error('Failed to release part of the Quendle page', error);
      }
    }
  }
}

export async function startController(options: ControllerOptions): Promise<Controller> {
  const life = new Lifetime();
  try {
    return await buildController(options, life);
  } catch (error) {
    life.end();
    throw error;
  }
}

async function buildController(options: ControllerOptions, life: Lifetime): Promise<Controller> {
  const { root, bridge, insideShell, websiteAuth, modules, kit } = options;
  const win = options.window ?? window;
  const doc = root.ownerDocument;
  const storage = options.storage ?? win.localStorage;
  const native = websiteAuth?.native ?? null;

  let accountId: string | null = null;
  let scope: string | null = null;
  let devicesStarted = false;
  const isAlive = () => !life.ended;
  const invoke = (cmd: string, args?: object) => bridge.invoke(cmd, args);

  function listenOnWindow(type: string, handler: EventListener): void {
    win.addEventListener(type, handler);
    life.onEnd(() => win.removeEventListener(type, handler));
  }

  // 1-2. Stores and settings; the theme and language apply before anything draws.
  const analytics = insideShell ? createAnalyticsClient(bridge) : createInertAnalyticsClient();
  life.onEnd(() => analytics.dispose());
  life.onEnd(() => kit.destroy());
  const dictionaryStore = createDictionaryStore(storage);
  const history = createHistoryStore(storage);
  const settings = readSettings(storage);
  applyAppearance(settings.appearance, doc);
  setInterfaceLanguage(settings.locale);

  // 3-4. The store and the analytics context.
  const store = new UiStore(initialUiState(settings, dictionaryStore.list()));
  const subscribe = (listener: (state: UiState) => void) => life.onEnd(store.subscribe(listener));
  const contextSync = createContextSync(analytics);
  const syncContext = (state: UiState) => contextSync.sync({ app_locale: state.settings.locale });
  subscribe(syncContext);
  syncContext(store.getState());

  const queues = createSettingQueues({
    invoke: (cmd, args) => bridge.invoke(cmd, args),
    insideShell,
    report: (key, status) => {
      if (life.ended || store.getState().nativeSyncStatus?.[key] === status) return;
      store.update((state) => ({ ...state, nativeSyncStatus: { ...state.nativeSyncStatus, [key]: status } }));
    },
  });
  life.onEnd(() => queues.destroy());
  // Failures are reported through nativeSyncStatus and retried by the
  // queue; nobody else waits for them.
  const push = (key: string, value: object) => {
    queues.push(key, value).catch(() => {});
  };

  // 5. The Chinese script the recogniser writes follows the browser's languages.
  const pushOutputLocale = () => push('dictation-output-locale', { locale: dictationOutputLocale(preferredLanguages(win.navigator)) });
  pushOutputLocale();
  listenOnWindow('languagechange', pushOutputLocale);

  // 6. Custom terms, on every change of the dictionary.
  const pushTerms = createCustomTermPush((keyterms) => push('dictation-keyterms', { keyterms }));
  let lastDictionary = store.getState().dictionary;
  pushTerms(lastDictionary);
  subscribe((state) => {
    if (state.dictionary === lastDictionary) return;
    lastDictionary = state.dictionary;
    pushTerms(state.dictionary);
  });

  // 7. The service address and the modules that reach the service.
  const server = serverById(settings.serverSelection);
  if (!server) throw new Error(`Unknown server ${settings.serverSelection}`);
  const pageAbort = new AbortController();
  life.onEnd(() => pageAbort.abort());
  const pageFetch = (input: string, init?: RequestInit) => {
    const signal = init?.signal ? AbortSignal.any([init.signal, pageAbort.signal]) : pageAbort.signal;
    return win.fetch(input, { ...init, signal });
  };
  const sessionCoordinator = modules.createSessionCoordinator({
    serverId: server.value,
    native,
    fetch: pageFetch,
    window: win,
    document: doc,
    now: () => Date.now(),
    random: () => Math.random(),
    isOnline: () => win.navigator.onLine,
  });
  life.onEnd(() => sessionCoordinator.destroy());
  let authGate: ReturnType<PageModules['createAuthGate']> | null = null;
  const refreshGate = () => {
    if (!life.ended) void authGate?.refresh().catch(() => {});
  };
  const accountRefresher = modules.createAccountRefresher({
    store,
    native,
    serverId: server.value,
    activeAccount: () => (accountId !== null && scope !== null ? { id: accountId, localScopeId: scope } : null),
    isGone: () => life.ended,
    onUnauthorized: () => {
      void sessionCoordinator
        .invalidate()
        .catch(() => false)
        .then(refreshGate);
    },
    schedule: (callback, delayMs) => {
      const timer = win.setTimeout(callback, delayMs);
      return () => win.clearTimeout(timer);
    },
  });
  life.onEnd(() => accountRefresher.invalidate());
  const refreshAccount = () => {
    if (!life.ended && accountId !== null && scope !== null) void accountRefresher.refresh(accountId, scope).catch(() => {});
  };
  const onboardingClient = modules.createOnboardingClient({
    baseUrl: server.baseUrl,
    request: (input, init) => sessionCoordinator.authenticatedFetch(input, init),
  });

  const results = new ResultLedger({
    store,
    history,
    invoke: (cmd, args) => bridge.invoke(cmd, args),
    insideShell,
    isAlive,
    currentScope: () => scope,
    refreshAccount,
  });

  // 8. Focus, and the address every native service call uses.
  listenOnWindow('focus', () => {
    if (life.ended) return;
    refreshAccount();
    void results.readPending();
    queues.retryAll();
  });
  push('api-base-url', { url: server.baseUrl, serverId: settings.serverSelection, localDebug: false });

  // 9. The first dictation, the keyboard and the sign-in gate.
  const insertion = modules.createInsertionCoordinator({
    analytics,
    bridge,
    document: doc,
    setupKind: () => {
      const state = authGate?.getState();
      return state?.status === 'ready' ? setupKindOf(state.onboarding) : null;
    },
    accountId: () => {
      const state = authGate?.getState();
      return state?.status === 'ready' ? state.account.id : null;
    },
  });
  const keyboard = modules.createKeyboardClient({ store, bridge, window: win });
  life.onEnd(() => keyboard.destroy());
  const noNative = () => Promise.reject(new Error('Native sign-in is available only inside the application'));
  authGate = modules.createAuthGate({
    sessionCoordinator,
    loadAccount: () => (native ? native.getAccount(server.value).then(pageAccountOf) : noNative()),
    getInstallationDeviceId: () => (native ? native.getValidAccessToken(server.value, null).then((token) => token.deviceId) : noNative()),
    getLoginDeviceId: async () => {
      const reply = await invoke('get_installation_device_id');
      if (typeof reply !== 'string' || reply === '') throw new Error('get_installation_device_id returned an invalid response');
      return reply;
    },
    api: onboardingClient,
    insertion,
    analytics,
    localStorage: storage,
    createIdempotencyKey: () => win.crypto.randomUUID(),
    onFirstDictationTranscribed: (transcribedScope: string, transcription: FirstDictationTranscription) => {
      insertion.transcribed(transcription.original_text);
      results.storeEntry(transcribedScope, {
        id: transcription.id,
        text: transcription.original_text,
        originalText: transcription.original_text,
        polishedText: null,
        polishStyle: null,
        polishStatus: 'not_requested',
        polishErrorCode: null,
        durationMs: null,
        createdAt: new Date().toISOString(),
        mode: 'dictation',
        output: null,
        outputError: null,
        delivery: 'unknown',
        targetLanguage: null,
      });
      refreshAccount();
    },
  });
  const gate = authGate;
  life.onEnd(() => gate.destroy());

  // 10. "quendle://account/refresh" links.
  if (websiteAuth) {
    life.onEnd(
      websiteAuth.callbacks.subscribe(
        () => {
          if (accountId === null || scope === null) return;
          const refreshedScope = scope;
          void accountRefresher
            .refresh(accountId, refreshedScope)
            .catch(() => {})
            .then(() => {
              if (scope === refreshedScope) refreshGate();
            });
        },
        (message) => message.type === 'account_refresh',
      ),
    );
  }

  // The operations handed to the views.
  const navigate: Navigate = (view) => {
    if (!NAVIGABLE.includes(view)) return false;
    store.update((state) => (state.activeView === view ? state : { ...state, activeView: view as ActiveView }));
    return true;
  };

  const historyActions: HistoryActions = {
    async remove(entry: HistoryEntry) {
      const current = scope;
      if (current === null || life.ended || !store.getState().history.some((e) => e.id === entry.id)) {
        throw new Error('History account unavailable');
      }
      const remaining = history.remove(current, entry.id);
      if (scope !== current) return;
      store.update((state) => ({
        ...state,
        history: remaining,
        regeneratingResults: state.regeneratingResults.filter((id) => id !== entry.id),
        sessionStats: sessionStatsOf(remaining),
      }));
    },
    isRegenerating: (resultId) => store.getState().regeneratingResults.includes(resultId),
    async regenerate(entry: HistoryEntry) {
      if (!insideShell || scope === null) throw errorCode('unauthorized');
      const completedAtMs = Date.parse(entry.createdAt);
      return invoke('regenerate_dictation_result', {
        localScopeId: scope,
        resultId: entry.id,
        mode: entry.mode ?? 'dictation',
        transcript: entry.text,
        targetLanguage: entry.targetLanguage ?? null,
        durationMs: wholeMs(entry.durationMs),
        completedAtMs: wholeMs(completedAtMs),
      });
    },
  };

  function retryHistory(): void {
    const current = scope;
    if (current === null || life.ended) return;
    let entries: HistoryEntry[];
    try {
      entries = history.list(current);
    } catch {
      store.update((state) => ({ ...state, historyStatus: 'read_error' }));
      return;
    }
    store.update((state) => ({ ...state, history: entries, historyStatus: 'ready', sessionStats: sessionStatsOf(entries) }));
    void results.readPending();
  }

  function startNewHistory(): void {
    const current = scope;
    if (current === null || life.ended) return;
    try {
      history.startOverWithBackup(current);
    } catch {
      kit.showToast('History could not be reset', 'error');
    }
    retryHistory();
  }

  /** Settings changed by a native event or a device change: stored, and applied even when storing fails. */
  function applySettings(change: (settings: WebSettings) => WebSettings): void {
    const next = change(store.getState().settings);
    if (next === store.getState().settings) return;
    try {
      writeSettings(next, storage);
    } catch (error) {
      console.error('Failed to save Quendle settings', error);
    }
    store.update((state) => ({ ...state, settings: next }));
  }

  const signOut = () => gate.signOut();
  const viewContext = (searchQuery: string): ViewContext => ({
    store,
    bridge,
    insideShell,
    navigate,
    historyActions,
    retryHistory,
    startNewHistory,
    searchQuery,
    dictionaryStore,
    authGate: gate,
    keyboard,
    analytics,
    firstDictationRecording: insertion.recording,
    websiteAuth,
    serverId: server.value,
    refreshAccount,
  });

  const renderer = new Renderer({
    root,
    store,
    kit,
    modules,
    insideShell,
    navigate,
    renderPush: (state) => {
      const s = state.settings;
      push('interface-language', { locale: s.locale });
      push('native-microphone', { uid: s.nativeMicrophoneUid === '' ? null : s.nativeMicrophoneUid });
      push('interaction-sounds', { enabled: s.interactionSounds });
      push('transcription-provider', { provider: s.transcriptionProvider });
      push('smart-polish', { enabled: s.smartPolishEnabled, style: s.smartPolishStyle });
      push('transcription-language', { language: s.transcriptionLanguage });
      push('translation-target', { language: s.translationTargetLanguage });
    },
    viewContext,
    settingsPageOptions: () => ({
      store,
      bridge,
      insideShell,
      navigate,
      refreshUsage: refreshAccount,
      applyNativePreference: (key, value) => queues.push(key, value),
      signOut,
      enableLogin: () => store.update((state) => ({ ...state, activeView: 'auth' })),
      analytics,
      keyboard,
    }),
    detailsDialogOptions: () => ({ store, bridge, insideShell, historyActions, openModal: (modal) => kit.openModal(modal) }),
  });
  life.onEnd(() => renderer.destroy());

  // The sign-in-gate reaction: the native gate first, then the page.
  function reactToGate(state: AuthGateState): void {
    if (life.ended) return;
    push('native-gate', nativeGateFor(state));
    const target = targetViewFor(state);
    if (target === null) return;

    if (state.status === 'signed_out') {
      accountId = null;
      scope = null;
      renderer.tearDownView();
      accountRefresher.invalidate();
      store.update((current) => ({
        ...current,
        activeView: 'auth',
        deviceActivation: null,
        history: [],
        sessionStats: { recordings: 0, recordedMs: 0 },
        account: null,
        accountUsageStatus: 'idle',
        historyStatus: 'ready',
        regeneratingResults: [],
      }));
      return;
    }
    if (state.status !== 'ready') return;

    const account = state.account;
    const nextScope = accountScope(account);
    const switched = account.id !== accountId || nextScope !== scope;
    if (switched) renderer.tearDownView();
    accountId = account.id;
    scope = nextScope;
    let entries: HistoryEntry[] = [];
    let readable = true;
    try {
      entries = history.list(nextScope);
    } catch {
      readable = false;
    }
    store.update((current) => {
      const held = current.account;
      const fresh = switched || held === null;
      const keepHeld = !fresh && !(Date.parse(account.syncedAt) > Date.parse(held.syncedAt));
      let activeView = current.activeView;
      if (target === 'onboarding') activeView = 'onboarding';
      else if (activeView === 'auth' || activeView === 'onboarding') activeView = 'home';
      return {
        ...current,
        activeView,
        deviceActivation: deviceActivationOf(state.onboarding),
        history: entries,
        historyStatus: !readable ? 'read_error' : !switched && current.historyStatus === 'write_error' ? 'write_error' : 'ready',
        regeneratingResults: switched ? [] : current.regeneratingResults,
        account: keepHeld ? held : account,
        accountUsageStatus: fresh ? 'ready' : current.accountUsageStatus,
        sessionStats: sessionStatsOf(entries),
      };
    });
    if (switched) {
      refreshAccount();
      if (readable) void results.readPending();
    }
  }

  async function readAudioInputs(): Promise<void> {
    const devices = win.navigator.mediaDevices;
    if (!devices) return;
    let inputs: AudioInput[];
    try {
      inputs = (await devices.enumerateDevices())
        .filter((device) => device.kind === 'audioinput')
        .map((device) => ({ deviceId: device.deviceId, label: device.label }));
    } catch {
      return;
    }
    if (life.ended) return;
    store.update((state) => ({ ...state, audioInputs: inputs }));
    // Without microphone permission the platform hides every id: an empty
    // list of ids says nothing about whether the chosen device is gone.
    const selected = store.getState().settings.microphoneDeviceId;
    const idsKnown = inputs.some((input) => input.deviceId !== '');
    if (selected !== '' && idsKnown && !inputs.some((input) => input.deviceId === selected)) {
      applySettings((current) => ({ ...current, microphoneDeviceId: '' }));
    }
  }

  function startDevices(): void {
    if (devicesStarted || life.ended) return;
    devicesStarted = true;
    if (insideShell) {
      keyboard.start();
    } else {
      store.update((state) => ({
        ...state,
        keyboard: { ...state.keyboard, fnAvailable: false, statusMessage: OUTSIDE_SHELL_KEYBOARD_MESSAGE },
      }));
    }
    const devices = win.navigator.mediaDevices;
    if (devices) {
      const onChange = () => void readAudioInputs();
      devices.addEventListener('devicechange', onChange);
      life.onEnd(() => devices.removeEventListener('devicechange', onChange));
      void readAudioInputs();
    }
  }

  async function onRecovery(payload: unknown): Promise<void> {
    if (typeof payload !== 'object' || payload === null) return;
    const { action, resultId } = payload as { action?: unknown; resultId?: unknown };
    if (action === 'history' || action === 'audio_settings') {
      navigate(action === 'history' ? 'history' : 'settings');
      if (action === 'audio_settings') renderer.selectSettingsTab('audio');
      return;
    }
    if (action !== 'details') return;
    const id = typeof resultId === 'string' ? resultId : null;
    const held = id === null ? undefined : store.getState().history.find((entry) => entry.id === id);
    if (held) {
      renderer.openDetails(held);
      return;
    }
    if (id !== null && scope !== null) {
      const read = (await results.readPending()).find((result) => result.resultId === id);
      if (life.ended) return;
      if (read) {
        renderer.openDetails(store.getState().history.find((entry) => entry.id === id) ?? read.entry);
        return;
      }
    }
    navigate('history');
  }

  function onLanguageEvent(payload: unknown, field: 'transcriptionLanguage' | 'translationTargetLanguage'): void {
    const language = typeof payload === 'object' && payload !== null ? (payload as { language?: unknown }).language : undefined;
    const valid = field === 'transcriptionLanguage' ? isTranscriptionLanguage(language) : isTranslationTarget(language);
    if (!valid) return;
    applySettings((current) => (current[field] === language ? current : ({ ...current, [field]: language } as WebSettings)));
  }

  const handlers: Record<(typeof NATIVE_EVENTS)[number], (payload: unknown) => void> = {
    'native-session-unauthorized': () => refreshGate(),
    'native-dictation-result': (payload) => {
      const result = readPendingResult(payload);
      if (result) results.receive(result);
    },
    'native-dictation-results-changed': () => void results.readPending(),
    'dictation-recovery': (payload) => void onRecovery(payload),
    'dictation-language-changed': (payload) => onLanguageEvent(payload, 'transcriptionLanguage'),
    'translation-target-language-changed': (payload) => onLanguageEvent(payload, 'translationTargetLanguage'),
  };

  // 11. Native events, one registration after another.
  if (insideShell) {
    for (const event of NATIVE_EVENTS) {
      try {
        const unlisten = await bridge.listen(event, (payload) => {
          if (!life.ended) handlers[event](payload);
        });
        if (life.ended) unlisten();
        else life.onEnd(unlisten);
      } catch {
        // That event is not heard in this page life; the others still are.
      }
    }
  }

  // 12. Whatever a view changes in the root is translated again.
  const observer = new MutationObserver(() => {
    if (!life.ended) translateTree(root);
  });
  observer.observe(root, {
    subtree: true,
    childList: true,
    characterData: true,
    attributes: true,
    attributeFilter: ['aria-label', 'title', 'placeholder'],
  });
  life.onEnd(() => observer.disconnect());

  // 13. Every store change renders.
  subscribe(() => renderer.render());
  renderer.render();
  win.performance?.mark(FIRST_RENDER_MARK);

  // 14. The sign-in gate and the session's health.
  life.onEnd(
    gate.subscribe((state) => {
      if (state.status === 'signed_out') onboardingClient.clearRestartReplay();
      reactToGate(state);
    }),
  );
  life.onEnd(
    sessionCoordinator.subscribe((health) => {
      if (life.ended) return;
      store.update((state) => ({ ...state, sessionHealth: health }));
      if (health.status === 'unauthorized' && gate.getState().status !== 'signed_out') {
        win.setTimeout(() => {
          if (!life.ended && sessionCoordinator.getHealth().status === 'unauthorized' && gate.getState().status === 'ready') {
            refreshGate();
          }
        }, 0);
      }
    }),
  );

  // 15. The first reaction, the devices, the background check and the version.
  reactToGate(gate.getState());
  startDevices();
  sessionCoordinator.startBackgroundValidation(() => gate.refresh());
  if (insideShell) {
    // The store keeps the version as the shell names it; the window shows
    // "Version unavailable" until a non-empty text arrives.
    void bridge.invoke('shell:app|version').then(
      (version) => {
        if (life.ended || typeof version !== 'string' || version.trim() === '') return;
        store.update((state) => ({ ...state, appVersion: version.trim() }));
      },
      () => {},
    );
  }

  const destroy = () => life.end();

  // 16. Leaving the page ends everything the controller started.
  listenOnWindow('beforeunload', destroy);
  // The router belongs to the bootstrap until the controller has started.
  if (websiteAuth) life.onEnd(() => websiteAuth.destroy());

  return { store, navigate, historyActions, retryHistory, startNewHistory, destroy };
}
