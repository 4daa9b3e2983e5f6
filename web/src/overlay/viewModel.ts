// What the capsule shows for a view and the page's own flags: label,
// buttons, notice, auto-hide and meter. Pure, so each rule can be checked
// without a page.
import type { CapsuleViewState } from '../shared';

export type CapsuleAction =
  | 'keep_text'
  | 'finish'
  | 'cancel'
  | 'dismiss'
  | 'copy'
  | 'open_microphone'
  | 'open_audio_settings'
  | 'open_accessibility'
  | 'open_login'
  | 'open_history'
  | 'recover_text'
  | 'discard_unsaved';

export type NoticeTone = 'neutral' | 'warning' | 'error';

export interface CapsuleViewModel {
  label: string;
  leading: CapsuleAction | null;
  trailing: CapsuleAction | null;
  notice: string | null;
  noticeTone: NoticeTone;
  /** Shown as it stands (dictated text); otherwise an English text to translate. */
  noticeLiteral: boolean;
  autoHideMs: number | null;
  meter: boolean;
}

/** The page's own state of the shown session. */
export interface CapsuleFlags {
  /** Copied within the last 1.5 s. */
  copied: boolean;
  copiedUnsaved: boolean;
  copyFailed: boolean;
  confirmDiscard: boolean;
  actionError: string | null;
  /** The session began while the Fn hint was still unseen. */
  hint: boolean;
}

export const NO_FLAGS: CapsuleFlags = {
  copied: false,
  copiedUnsaved: false,
  copyFailed: false,
  confirmDiscard: false,
  actionError: null,
  hint: false,
};

export interface ModelInput {
  view: CapsuleViewState;
  flags: CapsuleFlags;
  /** Recording: since startedAtMs; otherwise since the phase began. */
  elapsedMs: number;
  /** The polish notice of the last snapshot when it is this session's (dictation mode only). */
  polishText: string | null;
}

export const ACTION_FAILED = 'Action failed. Please try again.';
export const STILL_TRANSCRIBING = 'Still transcribing. Please wait…';
export const FN_HINT = 'Press Fn again to finish.';

const RECORDING_WARNING_MS = 270_000;
const STILL_TRANSCRIBING_MS = 10_000;
const HINT_MS = 3_000;
const TIMER_FROM_MS = 60_000;
const SPINNER_AFTER_MS = 150;

/** Button text (accessible label and tooltip) of each action. */
export const ACTION_TEXTS: Readonly<Record<CapsuleAction, string>> = {
  keep_text: 'Keep text',
  finish: 'Finish recording',
  cancel: 'Cancel dictation',
  dismiss: 'Close',
  copy: 'Copy text',
  open_microphone: 'Open settings',
  open_audio_settings: 'Open settings',
  open_accessibility: 'Open settings',
  open_login: 'Sign in',
  open_history: 'Open history',
  recover_text: 'Open text',
  discard_unsaved: 'Discard text',
};

interface ErrorRow {
  notice: string;
  action: CapsuleAction | null;
}

export const ERROR_ROWS: Readonly<Record<string, ErrorRow>> = {
  GETTING_READY: { notice: 'Getting ready. Please try Fn again shortly.', action: null },
  TOO_SHORT: { notice: 'Recording was too short. Please record again.', action: null },
  NO_SPEECH: { notice: 'No speech detected. Check your microphone.', action: 'open_audio_settings' },
  MICROPHONE_PERMISSION_DENIED: { notice: 'Microphone permission is required.', action: 'open_microphone' },
  START_FAILED: { notice: 'Could not start recording. Check your microphone.', action: 'open_audio_settings' },
  RECORDING_INTERRUPTED: { notice: 'Recording was interrupted. Please record again.', action: 'open_audio_settings' },
  AUTH_EXPIRED: { notice: 'Your session has expired. Please sign in.', action: 'open_login' },
  LOGIN_REQUIRED: { notice: 'Sign in to start dictation.', action: 'open_login' },
  SETUP_REQUIRED: { notice: 'Complete setup in the main window.', action: 'open_login' },
  NETWORK_ERROR: { notice: 'Could not reach the service. Check your connection.', action: null },
  RESULT_NOT_SAVED: { notice: 'Text could not be saved. Copy it before closing.', action: 'recover_text' },
  ACCESSIBILITY_PERMISSION_DENIED: { notice: 'Text is ready. Enable Accessibility to insert it.', action: 'open_accessibility' },
  POST_EVENT_PERMISSION_DENIED: { notice: 'Text is ready. Enable Accessibility to allow pasting.', action: 'open_accessibility' },
  CLIPBOARD_WRITE_FAILED: { notice: 'Text is ready. Could not update the clipboard.', action: null },
  TERMINAL_MULTILINE_BLOCKED: { notice: 'Text is ready. Apps with a terminal need manual multiline pasting.', action: null },
  SECURE_INPUT_ACTIVE: { notice: 'Text is ready. This field does not allow insertion.', action: null },
  NO_TARGET_WINDOW: { notice: 'Text is ready. No input field was selected.', action: null },
  FOCUS_DRIFT: { notice: 'Text is ready. Focus moved away from the input field.', action: null },
  UNSAFE_TARGET: { notice: 'Text is ready. Select an editable input field.', action: null },
};

/** Every English text the view model can show, for the catalogue check. */
export const MODEL_TEXTS: readonly string[] = [
  'Getting ready…',
  'Recording',
  'Recording will end at 5 minutes.',
  'Inserting…',
  'Ending recording…',
  'Transcribing…',
  'Recording was interrupted. Transcribing captured audio…',
  STILL_TRANSCRIBING,
  'Inserted',
  'Text is ready',
  'Text saved in History. You can copy it later.',
  'Processing stopped',
  'Canceled',
  'Could not record',
  'Could not transcribe',
  'Check input field',
  'Paste attempted · Text saved in History.',
  'Paste was attempted. Check the input field.',
  'Text could not be inserted. You can copy it.',
  'Could not transcribe. Please try again.',
  'Transcribed · Copy',
  'Transcription complete',
  'No text recognized',
  'Check the recognition language and try again.',
  'Transcription failed',
  'Text could not be saved. Copy it before closing.',
  'Copy text first',
  'Text has not been saved.',
  'Could not copy. Open your text to select it.',
  'Copied',
  'Keep text',
  'Discard the text that has not been saved?',
  ACTION_FAILED,
  FN_HINT,
  ...Object.values(ERROR_ROWS).map((row) => row.notice),
  ...Object.values(ACTION_TEXTS),
];

const BUSY_PHASES: readonly string[] = ['preparing', 'stopping', 'transcribing', 'thinking', 'inserting'];
const ALWAYS_SAVED_BEFORE_HIDING: readonly string[] = ['generated', 'delivery_failed', 'delivery_unconfirmed', 'delivered'];
const CHECK_LABELS: readonly string[] = ['Inserted', 'Copied', 'Transcription complete'];

export const isBusyPhase = (phase: string) => BUSY_PHASES.includes(phase);

interface Draft extends CapsuleViewModel {
  /** The notice's recovery action; a button only by the last step. */
  noticeAction: CapsuleAction | null;
}

function setNotice(model: Draft, notice: string | null, tone: NoticeTone = model.noticeTone, literal = false): void {
  model.notice = notice;
  model.noticeTone = tone;
  model.noticeLiteral = literal;
}

function nonTerminal(model: Draft, view: CapsuleViewState, elapsedMs: number): void {
  switch (view.phase) {
    case 'inserting':
      model.label = 'Inserting…';
      break;
    case 'preparing':
      model.label = 'Getting ready…';
      break;
    case 'stopping':
      model.label = 'Ending recording…';
      break;
    default:
      model.label = 'Transcribing…';
  }
  if (view.phase === 'inserting' && view.recognizedText !== null) setNotice(model, view.recognizedText, 'neutral', true);
  if (view.phase === 'inserting' || view.phase === 'stopping') model.leading = null;
  if (view.errorCode === 'RECORDING_INTERRUPTED' && view.phase !== 'inserting') {
    setNotice(model, 'Recording was interrupted. Transcribing captured audio…', 'warning');
  } else if ((view.phase === 'transcribing' || view.phase === 'thinking') && elapsedMs >= STILL_TRANSCRIBING_MS) {
    setNotice(model, STILL_TRANSCRIBING);
  }
}

// Steps 4 and 5: the terminal outcome. Answers false when nothing later applies.
function terminal(model: Draft, view: CapsuleViewState): boolean {
  const saved = view.resultPersistenceStatus === 'saved';
  const hasText = view.recognizedText !== null;
  model.leading = 'dismiss';
  model.autoHideMs = 8_000;
  if (view.errorCode === 'GETTING_READY') {
    model.label = 'Getting ready…';
    setNotice(model, ERROR_ROWS.GETTING_READY.notice);
    return false;
  }
  const outcome = view.outcome;
  if (outcome === 'delivered' && view.deliveryStatus === 'verified') {
    model.label = 'Inserted';
    model.leading = null;
    model.autoHideMs = 1_000;
    if (view.recognizedText !== null) setNotice(model, view.recognizedText, 'neutral', true);
  } else if (outcome === 'generated') {
    model.label = 'Text is ready';
    model.trailing = 'copy';
    if (saved) setNotice(model, 'Text saved in History. You can copy it later.');
  } else if (outcome === 'canceled') {
    model.label = view.errorCode === 'PROCESSING_CANCELED' ? 'Processing stopped' : 'Canceled';
    model.leading = null;
    model.autoHideMs = 800;
  } else {
    const unconfirmed = outcome === 'delivery_unconfirmed';
    if (outcome === 'delivery_failed' || unconfirmed) model.label = unconfirmed ? 'Check input field' : 'Text is ready';
    else model.label = outcome === 'start_failed' ? 'Could not record' : 'Could not transcribe';
    model.noticeTone = unconfirmed ? 'warning' : 'error';
    if (unconfirmed) {
      setNotice(model, saved ? 'Paste attempted · Text saved in History.' : 'Paste was attempted. Check the input field.');
    } else if (outcome === 'delivery_failed') {
      setNotice(model, 'Text could not be inserted. You can copy it.');
    } else {
      setNotice(model, 'Could not transcribe. Please try again.');
    }
    const row = view.errorCode !== null && Object.hasOwn(ERROR_ROWS, view.errorCode) ? ERROR_ROWS[view.errorCode] : null;
    if (row !== null) {
      setNotice(model, row.notice);
      model.noticeAction = row.action;
    }
    if (unconfirmed && view.recognizedText !== null) {
      setNotice(model, view.recognizedText, 'neutral', true);
      model.autoHideMs = 4_000;
    }
    if (view.errorCode === 'TOO_SHORT' || view.errorCode === 'NO_SPEECH') model.autoHideMs = 4_000;
  }
  // Every result with text can be copied, also one that was inserted.
  if (hasText) model.trailing = 'copy';

  if (view.mode === 'dictation') {
    if (outcome === 'generated' || outcome === 'delivery_unconfirmed' || outcome === 'delivery_failed') {
      model.label = outcome === 'delivery_failed' ? 'Transcribed · Copy' : 'Transcription complete';
      setNotice(model, null);
      model.noticeAction = null;
      model.trailing = 'copy';
    } else if (outcome === 'processing_failed') {
      if (view.errorCode === 'NO_SPEECH') {
        model.label = 'No text recognized';
        setNotice(model, 'Check the recognition language and try again.');
      } else {
        model.label = 'Transcription failed';
      }
    }
  }
  return true;
}

function pageFlags(model: Draft, view: CapsuleViewState, flags: CapsuleFlags): void {
  const unsaved = view.resultPersistenceStatus === 'failed';
  if (unsaved) {
    const dictation = view.mode === 'dictation';
    model.label = dictation ? 'Copy text first' : 'Text is ready';
    model.trailing = 'copy';
    setNotice(model, dictation ? 'Text has not been saved.' : 'Text could not be saved. Copy it before closing.', 'error');
    model.noticeAction = 'recover_text';
    model.autoHideMs = null;
  }
  if (flags.copyFailed) {
    setNotice(model, 'Could not copy. Open your text to select it.', 'error');
    model.noticeAction = unsaved ? 'recover_text' : 'open_history';
    model.autoHideMs = null;
  }
  if (view.outcome !== null && ALWAYS_SAVED_BEFORE_HIDING.includes(view.outcome) && view.resultPersistenceStatus !== 'saved') {
    model.autoHideMs = null;
  }
  if ((flags.copied || flags.copiedUnsaved) && !flags.copyFailed) {
    model.label = 'Copied';
    model.leading = null;
    model.trailing = null;
    setNotice(model, null);
    model.noticeAction = null;
    model.autoHideMs = 1_000;
  }
  if (flags.confirmDiscard) {
    model.label = 'Keep text';
    setNotice(model, 'Discard the text that has not been saved?', 'warning');
    model.noticeAction = null;
    model.leading = 'keep_text';
    model.trailing = 'discard_unsaved';
    model.autoHideMs = null;
  }
  // A notice never carries a button: its action takes the trailing place.
  if (model.noticeAction !== null && (model.trailing === null || flags.copyFailed)) model.trailing = model.noticeAction;
}

const hasPageFlag = (flags: CapsuleFlags) =>
  flags.copied || flags.copiedUnsaved || flags.copyFailed || flags.confirmDiscard || flags.actionError !== null;

/** The view model of a view with the page's flags, render additions included. */
export function capsuleViewModel({ view, flags, elapsedMs, polishText }: ModelInput): CapsuleViewModel {
  const model: Draft = {
    label: 'Getting ready…',
    leading: 'cancel',
    trailing: null,
    notice: null,
    noticeTone: 'neutral',
    noticeLiteral: false,
    autoHideMs: null,
    meter: false,
    noticeAction: null,
  };
  if (view.phase === 'recording') {
    model.label = 'Recording';
    model.meter = true;
    model.trailing = 'finish';
    if (elapsedMs >= RECORDING_WARNING_MS) setNotice(model, 'Recording will end at 5 minutes.', 'warning');
  } else if (view.phase !== 'terminal') {
    nonTerminal(model, view, elapsedMs);
  } else if (terminal(model, view)) {
    pageFlags(model, view, flags);
  }

  if (view.mode === 'dictation' && polishText !== null) {
    if (view.phase === 'thinking') {
      model.label = polishText;
      if (model.notice === STILL_TRANSCRIBING) setNotice(model, null);
    } else if (view.outcome === 'delivered' && view.resultPersistenceStatus === 'saved' && !hasPageFlag(flags)) {
      setNotice(model, polishText, 'warning');
      model.autoHideMs = 4_000;
    }
  }
  if (flags.hint && view.phase === 'recording' && elapsedMs < HINT_MS && model.notice === null) setNotice(model, FN_HINT, 'neutral');
  if (flags.actionError !== null) setNotice(model, flags.actionError, 'error');

  const { noticeAction: _dropped, ...shown } = model;
  return shown;
}

/** "m:ss" from one minute of recording on; null before. */
export function timerText(view: CapsuleViewState, elapsedMs: number): string | null {
  if (view.phase !== 'recording' || elapsedMs < TIMER_FROM_MS) return null;
  const seconds = Math.floor(elapsedMs / 1000);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

export function showsSpinner(view: CapsuleViewState, sincePhaseMs: number): boolean {
  return isBusyPhase(view.phase) && sincePhaseMs >= SPINNER_AFTER_MS;
}

export const showsCheck = (label: string) => CHECK_LABELS.includes(label);
