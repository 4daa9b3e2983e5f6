// What the controller hands the views, the settings page and the details
// dialog, and what it expects back.
import type { Bridge } from '../../shared';
import type { AnalyticsClient } from '../analytics/analyticsClient';
import type { ModalHandle, ModalOptions } from '../controller/shellKit';
import type { UiState, UiStore } from '../controller/store';
import type { DictionaryStore } from '../dictionary/dictionaryStore';
import type { HistoryEntry } from '../history/historyEntry';
import type { WebsiteAuth } from './auth';
import type { AuthGate } from './gate';
import type { KeyboardClient } from './keyboard';
import type { FirstDictationRecording } from './onboarding';

/** Every view the controller builds itself; "settings" is shown as a dialog over one of them. */
export type BuiltView = 'auth' | 'onboarding' | 'home' | 'history' | 'dictionary' | 'help' | 'account';

export interface PageView {
  element: HTMLElement;
  update(state: UiState): void;
  destroy(): void;
  /** Views that filter by the window's search box take its query. */
  setSearchQuery?(query: string): void;
}

export interface HistoryActions {
  remove(entry: HistoryEntry): Promise<void>;
  regenerate(entry: HistoryEntry): Promise<unknown>;
  isRegenerating(resultId: string): boolean;
}

/** Sets activeView for a view a page may ask for; answers false for any other name. */
export type Navigate = (view: string) => boolean;

export interface ViewContext {
  store: UiStore;
  bridge: Bridge;
  insideShell: boolean;
  navigate: Navigate;
  historyActions: HistoryActions;
  retryHistory(): void;
  startNewHistory(): void;
  /** The window search box's query when the view is built. */
  searchQuery: string;
  dictionaryStore: DictionaryStore;
  authGate: AuthGate;
  keyboard: KeyboardClient;
  analytics: AnalyticsClient;
  firstDictationRecording: FirstDictationRecording;
  websiteAuth: WebsiteAuth | null;
  serverId: string;
  refreshAccount(): void;
}

export type ViewFactory = (context: ViewContext) => PageView;

export interface SettingsPageOptions {
  store: UiStore;
  bridge: Bridge;
  insideShell: boolean;
  navigate: Navigate;
  /** Starts an account refresh. */
  refreshUsage(): void;
  /** Pushes one native setting through its queue. */
  applyNativePreference(key: string, value: object): Promise<void>;
  signOut(): Promise<unknown>;
  /** Marks sign-in as required and shows the sign-in view. */
  enableLogin?(): void;
  analytics: AnalyticsClient;
  keyboard: KeyboardClient;
}

export interface DetailsDialogOptions {
  store: UiStore;
  bridge: Bridge;
  insideShell: boolean;
  historyActions: HistoryActions;
  /** The window's modal dialog. */
  openModal(options: ModalOptions): ModalHandle;
}

export interface DetailsDialog {
  /** Opens the dialog for one entry, closing any open one. */
  open(entry: HistoryEntry): void;
  close(): void;
  destroy(): void;
}
