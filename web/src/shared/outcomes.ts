// The English text of a `Coded` outcome (an error or a notice from the native
// side). Pages pass these texts through the translation where they show them.

export interface Coded {
  code: string;
  params?: Record<string, string>;
}

const GENERAL_FAILURE = 'Something went wrong. Please try again.';
const GENERAL_INSERTION_FAILURE = 'Text is ready, but could not be inserted automatically.';

/** The reason of "insertion_failed": the upper-case insertion codes of the native side. */
export const INSERTION_MESSAGES: Readonly<Record<string, string>> = Object.freeze({
  POST_EVENT_PERMISSION_DENIED: 'Text is ready. Enable Accessibility to allow pasting.',
  CLIPBOARD_WRITE_FAILED: 'Text is ready. Could not update the clipboard.',
  TERMINAL_MULTILINE_BLOCKED: 'Text is ready. Apps with a terminal need manual multiline pasting.',
  ACCESSIBILITY_PERMISSION_DENIED: 'Text is ready. Accessibility permission is needed to insert it automatically.',
  SECURE_INPUT_ACTIVE: 'Text is ready. It cannot be inserted into a secure field.',
  NO_TARGET_WINDOW: 'Text is ready. No target field was selected.',
  FOCUS_DRIFT: 'Text is ready. Focus moved away from the target field.',
  UNSAFE_TARGET: 'Text is ready. Focus moved away from the target field.',
});

export function insertionFailureMessage(reason: string | undefined): string {
  return (reason !== undefined && Object.hasOwn(INSERTION_MESSAGES, reason) && INSERTION_MESSAGES[reason]) || GENERAL_INSERTION_FAILURE;
}

type ByParam = { param: string; texts: Record<string, string>; otherwise: string };

// Codes whose text depends on one parameter; the rest have one text each.
const BY_PARAM: Record<string, ByParam> = {
  unauthorized: {
    param: 'reason',
    texts: { revoked: 'Your session was revoked. Please sign in again.' },
    otherwise: 'Your session has expired. Sign in from the main window.',
  },
  permission_denied: {
    param: 'permission',
    texts: { accessibility: 'Accessibility permission is needed to insert text automatically.' },
    otherwise: 'Could not start recording. Allow microphone access in System Settings.',
  },
  network: {
    param: 'reason',
    texts: { not_configured: 'The service is not configured. Restart Quendle and try again.' },
    otherwise: 'Could not reach the service. Check your connection and record again.',
  },
  server: {
    param: 'operation',
    texts: {
      answer: 'Could not generate an answer. Please try again.',
      translation: 'Could not translate. Please try again.',
    },
    otherwise: 'Transcription failed. Please record again.',
  },
  device_unavailable: {
    param: 'reason',
    texts: {
      no_audio: 'No audio was recorded. Please record again.',
      storage: 'Could not save the recording. Please try again.',
      selected_missing: 'The selected microphone is not connected. Reconnect it or choose another in Settings.',
      no_device: 'No microphone is available. Connect one and try again.',
      disconnected: 'The microphone was disconnected before any audio was recorded. Please record again.',
    },
    otherwise: 'Could not start recording. Check microphone permission and your input device.',
  },
  history_write_failed: {
    param: 'reason',
    texts: {
      output_too_long: 'The full result was too long to keep. The original text was saved.',
      pending_full: 'Too many results are waiting to be saved. Open History, then record again.',
    },
    otherwise: 'This result could not be saved to History.',
  },
  not_ready: {
    param: 'reason',
    texts: {
      checking_session: 'Quendle is checking your sign-in. Try again shortly.',
      account_syncing: 'Your account is syncing. Try again shortly.',
      account_sync_failed: 'Account sync failed. Retry from the Quendle main window.',
      sign_in_required: 'Sign in from the Quendle main window first.',
      setup_required: 'Finish setup in the Quendle main window first.',
    },
    otherwise: 'Quendle is not ready yet. Open the main window.',
  },
  translated: {
    param: 'target',
    texts: { zh: 'Translated to Chinese' },
    otherwise: 'Translated to English',
  },
};

const FIXED: Record<string, string> = {
  insertion_unconfirmed: 'Paste was attempted. Check the input field.',
  account_changed: 'The account changed. This recording was not used. Please record again.',
  too_short: 'Recording was too short. Please record again.',
  no_speech: 'No speech detected. Check your microphone and record again.',
  history_read_failed: 'History could not be loaded.',
  inserted: 'Inserted into the target field.',
  polishing: 'Polishing…',
  polish_fallback: 'Smart polish failed. Original text inserted.',
  generating_answer: 'Generating an answer…',
  translating: 'Translating…',
  answer: 'Answer from Quendle',
  device_disconnected: 'The microphone was disconnected. Recording stopped; transcribing what was recorded.',
};

function param(coded: Coded, name: string): string | undefined {
  const params = coded.params;
  return params !== undefined && Object.hasOwn(params, name) ? params[name] : undefined;
}

export function outcomeMessage(coded: Coded): string {
  const { code } = coded;
  if (code === 'insertion_failed') return insertionFailureMessage(param(coded, 'reason'));
  if (Object.hasOwn(BY_PARAM, code)) {
    const rule = BY_PARAM[code];
    const value = param(coded, rule.param);
    return (value !== undefined && Object.hasOwn(rule.texts, value) && rule.texts[value]) || rule.otherwise;
  }
  return Object.hasOwn(FIXED, code) ? FIXED[code] : GENERAL_FAILURE;
}

/** Every English text outcomeMessage can give, for the catalogue check. */
export function allOutcomeMessages(): string[] {
  const texts = new Set<string>([GENERAL_FAILURE, GENERAL_INSERTION_FAILURE, ...Object.values(INSERTION_MESSAGES)]);
  for (const rule of Object.values(BY_PARAM)) {
    for (const text of Object.values(rule.texts)) texts.add(text);
    texts.add(rule.otherwise);
  }
  for (const text of Object.values(FIXED)) texts.add(text);
  return [...texts];
}
