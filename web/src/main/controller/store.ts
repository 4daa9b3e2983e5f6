// The main page's one store. Every change builds a new state object; the
// subscribers run synchronously, in the order they were added.
import type { WebSettings } from '../../shared/settings';
import type { DictionaryEntry } from '../dictionary/dictionaryStore';
import type { HistoryEntry } from '../history/historyEntry';
import type { PageAccount } from '../seam/auth';
import type { KeyboardState } from '../seam/keyboard';
import type { DeviceActivation } from '../seam/onboarding';
import type { SessionHealth } from '../seam/session';
import { VERSION_UNAVAILABLE, type ActiveView } from '../shell';
import type { NativeSyncState } from './nativeSettingQueue';

export type { ActiveView };


export interface RecordingState {
  status: 'idle' | 'requesting' | 'recording' | 'stopping' | 'error';
  startedAt: number | null;
  durationMs: number;
  playbackUrl: string | null;
  error: string | null;
  notice: string | null;
}

export interface AudioInput {
  deviceId: string;
  label: string;
}

export interface SessionStats {
  recordings: number;
  recordedMs: number;
}

export type AccountUsageStatus = 'idle' | 'refreshing' | 'ready' | 'error';
export type HistoryStatus = 'ready' | 'read_error' | 'write_error';

export interface UiState {
  activeView: ActiveView;
  recording: RecordingState;
  keyboard: KeyboardState;
  deviceActivation: DeviceActivation | null;
  settings: WebSettings;
  dictionary: DictionaryEntry[];
  history: HistoryEntry[];
  audioInputs: AudioInput[];
  sessionStats: SessionStats;
  account: PageAccount | null;
  accountUsageStatus: AccountUsageStatus;
  sessionHealth: SessionHealth;
  historyStatus: HistoryStatus;
  regeneratingResults: string[];
  appVersion: string;
  nativeSyncStatus?: Record<string, NativeSyncState>;
}

export function initialKeyboardState(): KeyboardState {
  return {
    fnAvailable: false,
    fnActive: false,
    fnReleaseReason: null,
    accessibilityGranted: false,
    inputMonitoringGranted: false,
    inputMonitoringStatus: 'required',
    permissionsChecked: false,
    statusMessage: 'Checking keyboard access',
    fnSpaceCapturedAt: null,
    fnLeftShiftCapturedAt: null,
  };
}

export function initialUiState(settings: WebSettings, dictionary: DictionaryEntry[]): UiState {
  return {
    // Sign-in is always required: the sign-in gate moves the page on.
    activeView: 'auth',
    recording: { status: 'idle', startedAt: null, durationMs: 0, playbackUrl: null, error: null, notice: null },
    keyboard: initialKeyboardState(),
    deviceActivation: null,
    settings,
    dictionary,
    history: [],
    audioInputs: [],
    sessionStats: { recordings: 0, recordedMs: 0 },
    account: null,
    accountUsageStatus: 'idle',
    sessionHealth: { status: 'checking' },
    historyStatus: 'ready',
    regeneratingResults: [],
    appVersion: VERSION_UNAVAILABLE,
  };
}

/** Recordings and their summed durations over the whole saved history. */
export function sessionStatsOf(history: readonly HistoryEntry[]): SessionStats {
  let recordedMs = 0;
  for (const entry of history) recordedMs += entry.durationMs ?? 0;
  return { recordings: history.length, recordedMs };
}

export type Listener<T> = (value: T) => void;

export class UiStore {
  private state: UiState;
  private readonly subscribers: Listener<UiState>[] = [];

  constructor(initial: UiState) {
    this.state = initial;
  }

  getState(): UiState {
    return this.state;
  }

  /** A change that answers the state it was given changes nothing and tells nobody. */
  update(change: (current: UiState) => UiState): void {
    const next = change(this.state);
    if (next === this.state) return;
    this.state = next;
    // A copy: a subscriber that unsubscribes (or adds one) while being told
    // must not make the loop skip or repeat anyone.
    for (const subscriber of [...this.subscribers]) subscriber(this.state);
  }

  subscribe(subscriber: Listener<UiState>): () => void {
    this.subscribers.push(subscriber);
    return () => {
      const at = this.subscribers.indexOf(subscriber);
      if (at >= 0) this.subscribers.splice(at, 1);
    };
  }
}
