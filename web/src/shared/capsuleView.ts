// The overlay's view of one native dictation, as it saves and reloads it.
// Read strictly: a view that fails any rule is ignored.

export type CapsuleMode = 'dictation' | 'assistant' | 'translation';
export type CapsulePhase = 'preparing' | 'recording' | 'stopping' | 'transcribing' | 'thinking' | 'inserting' | 'terminal';
export type CapsuleOutcome =
  | 'delivered'
  | 'delivery_failed'
  | 'delivery_unconfirmed'
  | 'canceled'
  | 'start_failed'
  | 'processing_failed'
  | 'generated';
export type CapsuleDeliveryStatus = 'pending' | 'verified' | 'failed' | 'unconfirmed' | 'not_applicable';
export type ResultPersistenceStatus = 'none' | 'saved' | 'failed';

export interface CapsuleViewState {
  sessionId: string;
  accountScopeId: string;
  /** A whole revision, or one and a half: the overlay's own refresh of a saved view. */
  revision: number;
  mode: CapsuleMode;
  phase: CapsulePhase;
  outcome: CapsuleOutcome | null;
  startedAtMs: number | null;
  durationMs: number;
  errorCode: string | null;
  recognizedText: string | null;
  deliveryStatus: CapsuleDeliveryStatus;
  resultPersistenceStatus: ResultPersistenceStatus;
}

const MODES: readonly string[] = ['dictation', 'assistant', 'translation'];
const PHASES: readonly string[] = ['preparing', 'recording', 'stopping', 'transcribing', 'thinking', 'inserting', 'terminal'];
const OUTCOMES: readonly string[] = [
  'delivered',
  'delivery_failed',
  'delivery_unconfirmed',
  'canceled',
  'start_failed',
  'processing_failed',
  'generated',
];
const DELIVERY_STATUSES: readonly string[] = ['pending', 'verified', 'failed', 'unconfirmed', 'not_applicable'];
const PERSISTENCE_STATUSES: readonly string[] = ['none', 'saved', 'failed'];

const isListed = (list: readonly string[], value: unknown) => typeof value === 'string' && list.includes(value);
const isNonBlankString = (value: unknown) => typeof value === 'string' && /\S/u.test(value);
const isFiniteNonNegative = (value: unknown) => typeof value === 'number' && Number.isFinite(value) && value >= 0;

function isRevision(value: unknown): boolean {
  if (typeof value !== 'number' || value < 0) return false;
  return Number.isSafeInteger(value) || (Number.isSafeInteger(value - 0.5) && Number.isInteger(value * 2));
}

/** The value itself (no copy) when it is a valid view, else null. */
export function readCapsuleViewState(value: unknown): CapsuleViewState | null {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  const valid =
    isNonBlankString(v.sessionId) &&
    isNonBlankString(v.accountScopeId) &&
    isRevision(v.revision) &&
    isListed(MODES, v.mode) &&
    isListed(PHASES, v.phase) &&
    (v.outcome === null || isListed(OUTCOMES, v.outcome)) &&
    (v.startedAtMs === null || isFiniteNonNegative(v.startedAtMs)) &&
    isFiniteNonNegative(v.durationMs) &&
    (v.errorCode === null || typeof v.errorCode === 'string') &&
    (v.recognizedText === null || isNonBlankString(v.recognizedText)) &&
    isListed(DELIVERY_STATUSES, v.deliveryStatus) &&
    isListed(PERSISTENCE_STATUSES, v.resultPersistenceStatus);
  return valid ? (value as CapsuleViewState) : null;
}

/** The view to keep: the current one unless the candidate's revision is higher. */
export function newerCapsuleView(current: CapsuleViewState | null, candidate: CapsuleViewState): CapsuleViewState {
  return current === null || candidate.revision > current.revision ? candidate : current;
}
