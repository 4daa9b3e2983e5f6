// What the keyboard and Fn capture client offers the pages.
import type { Bridge } from '../../shared';
import type { UiStore } from '../controller/store';

export interface KeyboardState {
  fnAvailable: boolean;
  fnActive: boolean;
  fnReleaseReason: null | 'release' | 'interrupted';
  accessibilityGranted: boolean;
  inputMonitoringGranted: boolean;
  inputMonitoringStatus: 'required' | 'granted' | 'requires_restart';
  permissionsChecked: boolean;
  statusMessage: string;
  fnSpaceCapturedAt: number | null;
  fnLeftShiftCapturedAt: number | null;
}

export interface FnCaptureHandler {
  onFnDown(): void;
  onFnUp(reason: 'release' | 'interrupted'): void;
}

export interface KeyboardClient {
  start(): void;
  refreshPermissions(): Promise<void>;
  requestPermissions(): Promise<void>;
  confirmInputMonitoringEnabled(): void;
  restartApp(): Promise<void>;
  openInputMonitoringSettings(): Promise<void>;
  setPermissionPollingEnabled(enabled: boolean): void;
  registerFnCaptureHandler(handler: FnCaptureHandler): () => void;
  destroy(): void;
}

export interface KeyboardClientOptions {
  store: UiStore;
  bridge: Bridge;
  window: Window;
}
