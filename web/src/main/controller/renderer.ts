// Draws the store into the root: the shell of the right kind, the active view
// (or the settings dialog over one), the language and the native render push.
// A change made while a render runs (a closing dialog navigating, a view
// updating the store) renders once more after it, never inside it.
import { setInterfaceLanguage, translateTree } from '../../shared';
import type { PageModules } from '../modules';
import type { HistoryEntry } from '../history/historyEntry';
import type { BuiltView, DetailsDialog, DetailsDialogOptions, Navigate, PageView, SettingsPageOptions, ViewContext } from '../seam/views';
import type { AppShell, ModalHandle, OnboardingShell, ShellKit } from './shellKit';
import type { UiState, UiStore } from './store';

export interface RendererOptions {
  root: HTMLElement;
  store: UiStore;
  kit: ShellKit;
  modules: PageModules;
  insideShell: boolean;
  navigate: Navigate;
  /** Pushes the settings a render sends natively; failures only reach nativeSyncStatus. */
  renderPush(state: UiState): void;
  viewContext(searchQuery: string): ViewContext;
  settingsPageOptions(): SettingsPageOptions;
  detailsDialogOptions(): DetailsDialogOptions;
}

type ShellKind = 'onboarding' | 'app';

interface SettingsDialog {
  modal: ModalHandle;
  page: PageView;
  /** The view under the dialog when it opened; closing returns there. */
  previous: BuiltView;
}

function shellKindOf(view: UiState['activeView']): ShellKind {
  return view === 'auth' || view === 'onboarding' ? 'onboarding' : 'app';
}

export class Renderer {
  private shellKind: ShellKind | null = null;
  private appShell: AppShell | null = null;
  private onboardingShell: OnboardingShell | null = null;
  private view: { kind: BuiltView; page: PageView } | null = null;
  private settings: SettingsDialog | null = null;
  private details: DetailsDialog | null = null;
  private searchQuery = '';
  private rendering = false;
  private renderAgain = false;
  private destroyed = false;

  constructor(private readonly options: RendererOptions) {}

  render(): void {
    if (this.destroyed) return;
    if (this.rendering) {
      this.renderAgain = true;
      return;
    }
    this.rendering = true;
    try {
      do {
        this.renderAgain = false;
        this.renderOnce(this.options.store.getState());
      } while (this.renderAgain && !this.destroyed);
    } finally {
      this.rendering = false;
    }
  }

  /** Drops the current view (and the details dialog): an account switch or a sign-out. */
  tearDownView(): void {
    this.details?.destroy();
    this.details = null;
    if (this.view) {
      this.view.page.destroy();
      this.view = null;
    }
  }

  openDetails(entry: HistoryEntry): void {
    if (this.destroyed) return;
    this.details ??= this.options.modules.createDetailsDialog(this.options.detailsDialogOptions());
    this.details.open(entry);
  }

  /** Selects a tab of the open settings page (`data-settings-tab`). */
  selectSettingsTab(tab: string): void {
    const tabs = this.settings?.page.element.querySelectorAll<HTMLElement>('[data-settings-tab]') ?? [];
    for (const button of tabs) {
      if (button.dataset.settingsTab === tab) {
        button.click();
        return;
      }
    }
  }

  destroy(): void {
    this.closeSettings();
    this.tearDownView();
    this.destroyShell();
    this.destroyed = true;
  }

  private renderOnce(state: UiState): void {
    const { root, kit, insideShell } = this.options;
    setInterfaceLanguage(state.settings.locale);
    this.options.renderPush(state);

    const kind = shellKindOf(state.activeView);
    if (kind !== this.shellKind) {
      this.closeSettings();
      this.tearDownView();
      this.destroyShell();
      this.buildShell(kind);
    }
    if (this.appShell) this.appShell.render(state);
    if (this.onboardingShell) this.onboardingShell.renderSessionHealth(state.sessionHealth);

    if (state.activeView === 'settings') {
      if (!this.view) this.buildView('home');
      this.showSettings(state);
    } else {
      this.closeSettings();
      if (this.view?.kind !== state.activeView) this.buildView(state.activeView);
      else this.view.page.update(state);
    }

    translateTree(root);
    if (this.settings) translateTree(this.settings.modal.element);
    kit.offerPermissionPrompt(state, insideShell);
  }

  private buildShell(kind: ShellKind): void {
    const { root, kit, navigate } = this.options;
    this.shellKind = kind;
    if (kind === 'onboarding') {
      this.onboardingShell = kit.createOnboardingShell(root);
      return;
    }
    this.appShell = kit.createAppShell(root, {
      onNavigate: (view) => navigate(view),
      onSearch: (query) => {
        this.searchQuery = query;
        if (this.view?.page.setSearchQuery) this.view.page.setSearchQuery(query);
        else navigate('history');
      },
      onOpenSettings: (section) => {
        navigate('settings');
        if (section) this.selectSettingsTab(section);
      },
    });
    this.appShell.setSearchQuery(this.searchQuery);
  }

  private destroyShell(): void {
    this.appShell?.destroy();
    this.onboardingShell?.destroy();
    this.appShell = null;
    this.onboardingShell = null;
    this.shellKind = null;
  }

  private buildView(kind: BuiltView): void {
    const shell = this.appShell ?? this.onboardingShell;
    if (!shell) return;
    this.tearDownView();
    const page = this.options.modules.views[kind](this.options.viewContext(this.searchQuery));
    this.view = { kind, page };
    shell.content.replaceChildren(page.element);
    this.options.kit.renderIcons(page.element);
    shell.scrollToTop();
    page.element.querySelector<HTMLElement>('h1, h2, h3, h4, h5, h6')?.focus({ preventScroll: true });
  }

  private showSettings(state: UiState): void {
    if (this.settings) {
      this.settings.page.update(state);
      return;
    }
    const page = this.options.modules.createSettingsPage(this.options.settingsPageOptions());
    const previous = this.view?.kind ?? 'home';
    const dialog: SettingsDialog = {
      page,
      previous,
      modal: this.options.kit.openModal({
        title: 'Settings',
        body: page.element,
        className: 'settings-modal',
        onClose: () => this.settingsClosed(dialog),
      }),
    };
    this.settings = dialog;
    page.update(state);
  }

  /** Closes the dialog because another view is shown (no navigation back). */
  private closeSettings(): void {
    const dialog = this.settings;
    if (!dialog) return;
    this.settings = null;
    dialog.modal.close();
    dialog.page.destroy();
  }

  private settingsClosed(dialog: SettingsDialog): void {
    if (this.settings !== dialog) return;
    this.settings = null;
    dialog.page.destroy();
    const { store } = this.options;
    if (!this.destroyed && store.getState().activeView === 'settings') {
      store.update((state) => ({ ...state, activeView: dialog.previous }));
    }
  }
}
