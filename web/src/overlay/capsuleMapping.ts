// From the native `DictationSnapshot` to the capsule's `CapsuleViewState`.
// Pure: the page decides when a snapshot is taken and whether its result is
// known to be saved.
import type {
  CapsuleDeliveryStatus,
  CapsuleOutcome,
  CapsuleViewState,
  Coded,
  Delivery,
  DictationSnapshot,
} from '../shared';

const TERMINAL_PHASES: readonly string[] = ['result', 'error', 'canceled'];

// Codes that name their capsule error code directly.
const ERROR_CODES: Readonly<Record<string, string>> = {
  network: 'NETWORK_ERROR',
  unauthorized: 'AUTH_EXPIRED',
  too_short: 'TOO_SHORT',
  no_speech: 'NO_SPEECH',
  device_unavailable: 'START_FAILED',
  account_changed: 'AUTH_EXPIRED',
  not_ready: 'GETTING_READY',
  history_write_failed: 'RESULT_NOT_SAVED',
  processing_canceled: 'PROCESSING_CANCELED',
};

// A start that never began recording, told apart from a failed transcription.
const START_FAILURE_CODES: readonly string[] = ['permission_denied', 'device_unavailable', 'not_ready', 'unauthorized'];

const hasNonBlank = (value: string | null): value is string => value !== null && /\S/u.test(value);

/** What a dictation produced: the output, else the transcript; blank counts as none. */
export function recognizedTextOf(snapshot: DictationSnapshot): string | null {
  if (hasNonBlank(snapshot.output)) return snapshot.output;
  return hasNonBlank(snapshot.transcript) ? snapshot.transcript : null;
}

export function capsuleErrorCode(reason: Coded | null): string | null {
  if (reason === null) return null;
  const param = (name: string) => reason.params?.[name];
  switch (reason.code) {
    case 'permission_denied':
      return param('permission') === 'accessibility' ? 'ACCESSIBILITY_PERMISSION_DENIED' : 'MICROPHONE_PERMISSION_DENIED';
    case 'insertion_failed':
      return param('reason') ?? 'INSERTION_FAILED';
    case 'not_ready':
      // A user who still has to finish onboarding cannot dictate by trying
      // again shortly: they are sent to the main window instead.
      if (param('reason') === 'sign_in_required') return 'LOGIN_REQUIRED';
      if (param('reason') === 'setup_required') return 'SETUP_REQUIRED';
      return ERROR_CODES.not_ready;
    default:
      return Object.hasOwn(ERROR_CODES, reason.code) ? ERROR_CODES[reason.code] : null;
  }
}

export function deliveryStatusOf(delivery: Delivery | null): CapsuleDeliveryStatus {
  switch (delivery) {
    case 'inserted':
      return 'verified';
    case 'unconfirmed':
      return 'unconfirmed';
    case 'not_inserted':
      return 'failed';
    case 'not_applicable':
      return 'not_applicable';
    default:
      return 'pending';
  }
}

function outcomeOf(snapshot: DictationSnapshot, hasText: boolean, reason: Coded | null): CapsuleOutcome {
  if (snapshot.phase === 'canceled') return 'canceled';
  if (snapshot.delivery === 'inserted') return 'delivered';
  if (snapshot.delivery === 'unconfirmed') return 'delivery_unconfirmed';
  if (hasText && snapshot.delivery === 'not_inserted') return 'delivery_failed';
  if (snapshot.phase === 'result') return 'generated';
  if (reason !== null && START_FAILURE_CODES.includes(reason.code)) return 'start_failed';
  return 'processing_failed';
}

/** The capsule's view of a snapshot; null for "idle" (nothing to show). */
export function capsuleViewOf(snapshot: DictationSnapshot, saved: boolean): CapsuleViewState | null {
  if (snapshot.phase === 'idle') return null;
  const terminal = TERMINAL_PHASES.includes(snapshot.phase);
  const recognizedText = recognizedTextOf(snapshot);
  const hasText = recognizedText !== null;
  const reason = snapshot.error ?? snapshot.notice;
  const scope = snapshot.localScopeId;
  return {
    sessionId: String(snapshot.sessionId),
    accountScopeId: hasNonBlank(scope) ? scope : 'blocked',
    revision: snapshot.seq,
    mode: snapshot.mode,
    phase: terminal ? 'terminal' : (snapshot.phase as CapsuleViewState['phase']),
    outcome: terminal ? outcomeOf(snapshot, hasText, reason) : null,
    startedAtMs: snapshot.startedAtMs,
    durationMs: 0,
    recognizedText,
    errorCode: capsuleErrorCode(reason),
    deliveryStatus: deliveryStatusOf(snapshot.delivery),
    resultPersistenceStatus: !hasText ? 'none' : saved ? 'saved' : 'failed',
  };
}

/** The key of a snapshot's result in the set of results known saved; null without a result. */
export function savedKeyOf(localScopeId: string | null, resultId: string | null): string | null {
  return resultId === null ? null : `${localScopeId ?? ''}\u0000${resultId}`;
}
