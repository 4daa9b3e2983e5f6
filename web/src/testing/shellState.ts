// A main-page state as the shells read it, at its start values. Test-only.
import type { AppShellState } from '../main/shell/state';

export const shellState: AppShellState = {
  activeView: 'home',
  recording: { status: 'idle' },
  keyboard: {
    fnAvailable: false,
    accessibilityGranted: false,
    inputMonitoringGranted: false,
    inputMonitoringStatus: 'required',
    permissionsChecked: false,
    statusMessage: 'Checking keyboard access',
  },
  settings: { locale: 'en' },
  history: [],
  audioInputs: [],
  sessionStats: { recordings: 0, recordedMs: 0 },
  sessionHealth: { status: 'checking' },
  appVersion: 'Version unavailable',
};
