// The application shell: title bar, sidebar, the view's content area and, in
// the home view, the status rail.
import './design.css';
import './appShell.css';
import { createBridge, type Bridge } from '../../shared';
import { element, setText } from './dom';
import { iconPlaceholder, renderIcons, type IconName } from './icons';
import { appShellView } from './shellView';
import { EMPTY_STATISTIC } from './statistics';
import type { AppShellState, NavigationView } from './state';
import { createBrand, createTitleBar } from './titleBar';
import { createUpdateDialog, type UpdateDialog } from './updateDialog';

export interface AppShellCallbacks {
  onNavigate(view: NavigationView): void;
  onSearch(query: string): void;
  /** Opens the settings, at a tab ("shortcuts", "audio") when given. */
  onOpenSettings(section?: string): void;
}

export interface AppShellOptions {
  bridge?: Bridge;
  updateDialog?: UpdateDialog;
}

export interface AppShell {
  /** Where the controller puts the view. */
  content: HTMLElement;
  /** The scrolling grid (scrolled to the top left when a new view is built). */
  grid: HTMLElement;
  setSearchQuery(text: string): void;
  render(state: AppShellState): void;
  destroy(): void;
}

const PRIMARY_NAVIGATION: Array<[NavigationView, string, IconName]> = [
  ['home', 'Home', 'home'],
  ['history', 'History', 'clock-3'],
  ['dictionary', 'Dictionary', 'book-open'],
];
const SECONDARY_NAVIGATION: Array<[NavigationView, string, IconName]> = [
  ['account', 'Account', 'circle-user-round'],
  ['settings', 'Settings', 'settings'],
  ['help', 'Help', 'circle-help'],
];

const TIME_SAVED_TOOLTIP =
  'Estimated time saved — based on typing at 40 words per minute. Excludes transcription waiting, insertion and editing time.';

let nextTooltipId = 0;

function navigationButton([view, label, icon]: [NavigationView, string, IconName]): HTMLButtonElement {
  return element('button', { className: 'nav-item', attributes: { type: 'button', 'data-view': view } }, [
    iconPlaceholder(icon),
    element('span', { text: label }),
  ]);
}

function metric(unit: string, tooltip: string): { root: HTMLElement; value: HTMLElement } {
  const id = `rail-tooltip-${(nextTooltipId += 1)}`;
  const value = element('span', { className: 'metric-value' });
  const root = element('div', { className: 'metric', attributes: { tabindex: '0', 'aria-describedby': id } }, [
    value,
    element('span', { className: 'metric-unit', text: unit }),
    element('span', { className: 'metric-tooltip', text: tooltip, attributes: { role: 'tooltip', id } }),
  ]);
  return { root, value };
}

function quickCard(icon: IconName, title: string, detail: string, onClick: () => void, signal: AbortSignal) {
  const card = element('button', { className: 'quick-card', attributes: { type: 'button' } }, [
    iconPlaceholder(icon, 'quick-card-icon'),
    element('span', { className: 'quick-card-text' }, [
      element('strong', { text: title }),
      element('span', { className: 'muted', text: detail }),
    ]),
    iconPlaceholder('chevron-right', 'quick-card-chevron'),
  ]);
  card.addEventListener('click', onClick, { signal });
  return card;
}

export function createAppShell(root: HTMLElement, callbacks: AppShellCallbacks, options: AppShellOptions = {}): AppShell {
  const bridge = options.bridge ?? createBridge();
  const updateDialog = options.updateDialog ?? createUpdateDialog(bridge);
  const listeners = new AbortController();
  const { signal } = listeners;

  // Title bar: the window title and the statuses stay current for assistive
  // technology and tests, but are not drawn.
  const recordingStatus = element('span', { attributes: { 'data-status': 'recording' } });
  const sessionHealth = element('span', { attributes: { 'data-status': 'session' } });
  const recordingCount = element('span', { attributes: { 'data-status': 'recordings' } });
  const recordedDuration = element('span', { attributes: { 'data-status': 'duration' } });
  const titleBar = createTitleBar(bridge, signal, [
    element('span', { className: 'title-bar-title', text: 'Quendle', attributes: { hidden: '', translate: 'no' } }),
    element('span', { className: 'title-bar-status', attributes: { hidden: '' } }, [
      recordingStatus,
      sessionHealth,
      recordingCount,
      recordedDuration,
    ]),
  ]);

  const navButtons = [...PRIMARY_NAVIGATION, ...SECONDARY_NAVIGATION].map(navigationButton);
  for (const button of navButtons) {
    button.addEventListener('click', () => callbacks.onNavigate(button.dataset.view as NavigationView), { signal });
  }
  const sidebar = element('aside', { className: 'sidebar' }, [
    createBrand(),
    element('nav', { className: 'sidebar-nav', attributes: { 'aria-label': 'Main navigation' } }, navButtons.slice(0, 3)),
    element('nav', { className: 'sidebar-nav sidebar-nav-end', attributes: { 'aria-label': 'Account and help' } }, navButtons.slice(3)),
  ]);

  const content = element('main', { className: 'app-content' });

  const search = element('input', {
    className: 'rail-search-input',
    attributes: { type: 'search', placeholder: 'Search transcripts...', 'aria-label': 'Search transcripts' },
  });
  search.addEventListener('input', () => callbacks.onSearch(search.value), { signal });

  const words = metric('words', 'Total words');
  const wpm = metric('WPM', 'Average dictation speed');
  const saved = metric('min saved', TIME_SAVED_TOOLTIP);

  const settingsLink = element('button', { className: 'link-button', text: 'Settings', attributes: { type: 'button' } });
  settingsLink.addEventListener('click', () => callbacks.onOpenSettings(), { signal });

  const keyboardLine = element('p');
  const microphoneLine = element('p');
  const recorderLine = element('p');
  const version = element('span', { className: 'rail-version' });
  const checkForUpdates = element('button', {
    className: 'link-button',
    text: 'Check for updates',
    attributes: { type: 'button' },
  });
  checkForUpdates.addEventListener('click', () => updateDialog.open(), { signal });

  const rail = element('aside', { className: 'status-rail' }, [
    element('label', { className: 'rail-search' }, [iconPlaceholder('search'), search]),
    element('section', { className: 'rail-card stats-card', attributes: { 'aria-label': 'Dictation statistics' } }, [
      words.root,
      wpm.root,
      saved.root,
    ]),
    element('section', { className: 'quick-settings' }, [
      element('div', { className: 'quick-settings-head' }, [
        element('h2', { text: 'Quick settings' }),
        settingsLink,
      ]),
      quickCard('keyboard', 'Shortcuts', 'View Fn controls', () => callbacks.onOpenSettings('shortcuts'), signal),
      quickCard('mic', 'Microphone', 'Choose an input device', () => callbacks.onOpenSettings('audio'), signal),
      quickCard('book-a', 'Vocabulary', 'Manage saved words', () => callbacks.onNavigate('dictionary'), signal),
    ]),
    element('div', { className: 'status-lines', attributes: { hidden: '' } }, [keyboardLine, microphoneLine, recorderLine]),
    element('footer', { className: 'rail-footer' }, [version, checkForUpdates]),
  ]);

  const grid = element('div', { className: 'app-grid', attributes: { 'data-view': 'home' } }, [sidebar, content, rail]);
  root.replaceChildren(element('div', { className: 'app-frame' }, [titleBar, grid]));
  renderIcons(root);

  let gridView = 'home';

  return {
    content,
    grid,
    setSearchQuery(text) {
      if (search.value !== text) search.value = text;
    },
    render(state) {
      const view = appShellView(state, gridView);
      gridView = view.gridView;
      if (grid.dataset.view !== view.gridView) grid.dataset.view = view.gridView;
      for (const button of navButtons) {
        const active = button.dataset.view === view.activeNavigation;
        button.classList.toggle('is-active', active);
        if (active) button.setAttribute('aria-current', 'page');
        else button.removeAttribute('aria-current');
      }
      rail.hidden = !view.showRail;
      setText(recordingStatus, view.recordingStatus);
      setText(sessionHealth, view.sessionHealth);
      setText(recordingCount, view.recordingCount);
      setText(recordedDuration, view.recordedDuration);
      for (const [target, text] of [
        [words.value, view.statistics.words],
        [wpm.value, view.statistics.wpm],
        [saved.value, view.statistics.minutesSaved],
      ] as const) {
        setText(target, text);
        target.classList.toggle('is-empty', text === EMPTY_STATISTIC);
      }
      setText(keyboardLine, view.keyboardLine);
      setText(microphoneLine, view.microphoneLine);
      setText(recorderLine, view.recorderLine);
      setText(version, view.version);
    },
    destroy() {
      listeners.abort();
      updateDialog.close();
      root.replaceChildren();
    },
  };
}
