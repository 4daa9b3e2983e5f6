// Stands in for the keyboard and Fn capture client until it is built: it
// does nothing, so the keyboard record keeps its start values.
import type { KeyboardClient } from '../seam/keyboard';

export function createPlaceholderKeyboardClient(): KeyboardClient {
  return {
    start() {},
    refreshPermissions: () => Promise.resolve(),
    requestPermissions: () => Promise.resolve(),
    confirmInputMonitoringEnabled() {},
    restartApp: () => Promise.resolve(),
    openInputMonitoringSettings: () => Promise.resolve(),
    setPermissionPollingEnabled() {},
    registerFnCaptureHandler: () => () => {},
    destroy() {},
  };
}
