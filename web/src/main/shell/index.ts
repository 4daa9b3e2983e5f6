// The main window's frame and the pieces every view uses.
export { createAppShell, type AppShell, type AppShellCallbacks, type AppShellOptions } from './appShell';
export { createOnboardingShell, type OnboardingShell } from './onboardingShell';
export { openModal, type ModalHandle, type ModalOptions } from './modal';
export { createToaster, showToast, TOAST_DURATION_MS, type Toaster, type ToastTone } from './toast';
export { createIcon, iconPlaceholder, ICONS, isIconName, renderIcons, type IconName } from './icons';
export {
  countWords,
  dictationStatistics,
  formatDuration,
  formatStatistic,
  statisticsView,
  type DictationStatistics,
  type StatisticsEntry,
} from './statistics';
export { createUpdateDialog, type UpdateDialog } from './updateDialog';
export {
  createStartupPermissionPrompt,
  createStartupPermissionSelector,
  type PermissionKind,
  type PermissionPromptState,
  type StartupPermissionPrompt,
} from './permissionPrompt';
export { formatAppVersion, VERSION_UNAVAILABLE } from './shellView';
export { applyAppearance } from './theme';
export type {
  ActiveView,
  AppShellState,
  NavigationView,
  RecordingStatus,
  SessionHealth,
  ShellKeyboardState,
} from './state';
