// The parts of the main page's state the shells render. Field names follow
// the page store's `UiState`, so the controller passes its state as it is.
import type { InterfaceLanguage } from '../../shared';
import type { StatisticsEntry } from './statistics';

export type ActiveView = 'auth' | 'onboarding' | 'home' | 'history' | 'dictionary' | 'account' | 'settings' | 'help';

/** The views the application shell's navigation offers. */
export type NavigationView = 'home' | 'history' | 'dictionary' | 'account' | 'settings' | 'help';

export type RecordingStatus = 'idle' | 'requesting' | 'recording' | 'stopping' | 'error';

export interface ShellKeyboardState {
  fnAvailable: boolean;
  accessibilityGranted: boolean;
  inputMonitoringGranted: boolean;
  inputMonitoringStatus: 'required' | 'granted' | 'requires_restart';
  permissionsChecked: boolean;
  statusMessage: string;
}

/** The website session's health as the session coordinator reports it. */
export interface SessionHealth {
  status: string;
}

export interface AppShellState {
  activeView: ActiveView;
  recording: { status: RecordingStatus | string };
  keyboard: ShellKeyboardState;
  settings: { locale: InterfaceLanguage };
  history: readonly StatisticsEntry[];
  audioInputs: readonly unknown[];
  sessionStats: { recordings: number; recordedMs: number };
  sessionHealth: SessionHealth;
  appVersion: string;
}
