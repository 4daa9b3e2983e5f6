// What the update dialog shows at each step, free of the DOM.

/** The reply of `check_app_update`. */
export interface Update {
  available: boolean;
  currentVersion: string;
  latestVersion: string | null;
  minimumOs: string | null;
}

export function readUpdate(value: unknown): Update | null {
  if (value === null || typeof value !== 'object') return null;
  const v = value as Record<string, unknown>;
  const optionalText = (x: unknown) => x === null || x === undefined || typeof x === 'string';
  if (typeof v.available !== 'boolean' || typeof v.currentVersion !== 'string') return null;
  if (!optionalText(v.latestVersion) || !optionalText(v.minimumOs)) return null;
  return {
    available: v.available,
    currentVersion: v.currentVersion,
    latestVersion: (v.latestVersion as string | null | undefined) ?? null,
    minimumOs: (v.minimumOs as string | null | undefined) ?? null,
  };
}

export type UpdateDialogState =
  | { kind: 'checking' }
  | { kind: 'check_failed' }
  | { kind: 'checked'; update: Update }
  | { kind: 'opening'; update: Update }
  | { kind: 'opened'; update: Update }
  | { kind: 'open_failed'; update: Update };

export type UpdateAction = 'download' | 'retry';

export interface UpdateDialogView {
  status: string;
  installedVersion: string | null;
  latestVersion: string | null;
  note: string | null;
  minimumOs: string | null;
  button: { text: string; action: UpdateAction; disabled: boolean } | null;
}

const RETRY = { text: 'Try again', action: 'retry', disabled: false } as const;

function hasNewVersion(update: Update): update is Update & { latestVersion: string } {
  return update.available && update.latestVersion !== null;
}

export function updateDialogView(state: UpdateDialogState): UpdateDialogView {
  const none = { installedVersion: null, latestVersion: null, note: null, minimumOs: null };
  switch (state.kind) {
    case 'checking':
      return { status: 'Checking for updates…', ...none, button: null };
    case 'check_failed':
      return { status: 'Could not check for updates. Check your connection and try again.', ...none, button: RETRY };
    default:
      break;
  }
  const { update } = state;
  if (!hasNewVersion(update)) {
    return {
      status: update.latestVersion !== null ? 'You’re up to date.' : 'No installer is currently published.',
      ...none,
      installedVersion: update.currentVersion,
      button: null,
    };
  }
  const offer = {
    installedVersion: update.currentVersion,
    latestVersion: update.latestVersion,
    note: 'Download the installer, then open it to update the app.',
    minimumOs: update.minimumOs,
  };
  const download = { text: 'Download installer', action: 'download' as const };
  switch (state.kind) {
    case 'checked':
      return { status: 'A new version is available.', ...offer, button: { ...download, disabled: false } };
    case 'opening':
      return { status: 'A new version is available.', ...offer, button: { ...download, disabled: true } };
    case 'opened':
      return { status: 'Installer download opened in your browser.', ...offer, button: { ...download, disabled: false } };
    case 'open_failed':
      return { status: 'Could not open the installer. Check for updates again.', ...offer, button: RETRY };
  }
}
