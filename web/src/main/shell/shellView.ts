// What the shells show for a state, free of the DOM.
import type { AppShellState, RecordingStatus, SessionHealth } from './state';
import { dictationStatistics, formatDuration, statisticsView, type StatisticsView } from './statistics';

export const VERSION_UNAVAILABLE = 'Version unavailable';

/** "Version v" + the version without a leading "v"; "Version unavailable" until a version is known. */
export function formatAppVersion(appVersion: string): string {
  const version = appVersion.trim();
  if (version === '' || version === VERSION_UNAVAILABLE) return VERSION_UNAVAILABLE;
  return `Version v${version.replace(/^v/, '')}`;
}

export function recordingStatusText(status: RecordingStatus | string): string {
  switch (status) {
    case 'requesting':
    case 'recording':
      return 'Recording';
    case 'stopping':
      return 'Stopping';
    case 'error':
      return 'Recording failed';
    default:
      return 'Ready';
  }
}

const SESSION_HEALTH_TEXTS: Record<string, string> = {
  checking: 'Checking session',
  refreshing: 'Refreshing session',
  retry_wait: 'Offline — retrying',
  incompatible: 'Incompatible server',
  unauthorized: 'Session expired',
  error: 'Session check failed',
  ready: 'Session verified',
};

export function sessionHealthText(health: SessionHealth): string {
  return Object.hasOwn(SESSION_HEALTH_TEXTS, health.status) ? SESSION_HEALTH_TEXTS[health.status] : 'Checking session';
}

export function recordingCountText(recordings: number): string {
  return recordings === 1 ? '1 record' : `${recordings} records`;
}

export interface AppShellView {
  gridView: string;
  activeNavigation: string;
  showRail: boolean;
  recordingStatus: string;
  sessionHealth: string;
  recordingCount: string;
  recordedDuration: string;
  statistics: StatisticsView;
  keyboardLine: string;
  microphoneLine: string;
  recorderLine: string;
  version: string;
}

/**
 * previousGridView: what the grid showed last; the settings dialog opens over
 * the view, so the grid keeps it.
 */
export function appShellView(state: AppShellState, previousGridView: string): AppShellView {
  const gridView = state.activeView === 'settings' ? previousGridView : state.activeView;
  const recordingStatus = recordingStatusText(state.recording.status);
  return {
    gridView,
    activeNavigation: state.activeView,
    showRail: gridView === 'home',
    recordingStatus,
    sessionHealth: sessionHealthText(state.sessionHealth),
    recordingCount: recordingCountText(state.sessionStats.recordings),
    recordedDuration: formatDuration(state.sessionStats.recordedMs),
    statistics: statisticsView(dictationStatistics(state.history), state.settings.locale),
    keyboardLine: state.keyboard.statusMessage,
    microphoneLine: state.audioInputs.length > 0 ? 'Microphone available' : 'Microphone not checked',
    recorderLine: `Recorder: ${recordingStatus}`,
    version: formatAppVersion(state.appVersion),
  };
}
