// The window's frame as the controller uses it: the two shells, the modal,
// the toast, icon rendering and the start-up permission prompt.
import type { SessionHealth } from '../seam/session';
import type { UiState } from './store';

export interface AppShellCallbacks {
  onNavigate(view: string): void;
  onSearch(query: string): void;
  /** Opens the settings, at a tab ("shortcuts", "audio") when given. */
  onOpenSettings(section?: string): void;
}

export interface AppShell {
  /** Where the view goes. */
  content: HTMLElement;
  setSearchQuery(text: string): void;
  render(state: UiState): void;
  /** Scrolls the grid back to the top left (a new view was built). */
  scrollToTop(): void;
  destroy(): void;
}

export interface OnboardingShell {
  content: HTMLElement;
  renderSessionHealth(health: SessionHealth): void;
  scrollToTop(): void;
  destroy(): void;
}

export interface ModalOptions {
  title: string;
  body: HTMLElement;
  className?: string;
  onClose?(): void;
}

export interface ModalHandle {
  element: HTMLElement;
  close(): void;
}

export type ToastTone = 'neutral' | 'success' | 'error';

export interface ShellKit {
  createAppShell(root: HTMLElement, callbacks: AppShellCallbacks): AppShell;
  createOnboardingShell(root: HTMLElement): OnboardingShell;
  openModal(options: ModalOptions): ModalHandle;
  showToast(message: string, tone?: ToastTone): void;
  renderIcons(root: Element): void;
  /** Asked after every render; shows the start-up permission prompt at most once per page life. */
  offerPermissionPrompt(state: UiState, insideShell: boolean): void;
  /** Closes what the kit itself opened (the permission prompt). */
  destroy(): void;
}
