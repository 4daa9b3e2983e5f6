// The native side's `DictationSnapshot` ("dictation-state" and the capsule
// query) read strictly: a snapshot that fails any rule is ignored whole.
import { outcomeMessage, type Coded } from './outcomes';
import { isPolishStyle, type PolishStyle } from './providers';

export const PHASES = ['idle', 'preparing', 'recording', 'transcribing', 'thinking', 'result', 'error', 'canceled'] as const;
export type Phase = (typeof PHASES)[number];

export const DELIVERIES = ['inserted', 'not_inserted', 'unconfirmed', 'not_applicable', 'unknown'] as const;
export type Delivery = (typeof DELIVERIES)[number];

export const DICTATION_MODES = ['dictation', 'assistant', 'translation'] as const;
export type DictationMode = (typeof DICTATION_MODES)[number];

export type PolishStatus = 'not_requested' | 'succeeded' | 'fallback';

export interface DictationSnapshot {
  version: 1;
  seq: number;
  sessionId: number;
  source: 'native';
  mode: DictationMode;
  phase: Phase;
  localScopeId: string | null;
  authEpoch: string;
  startedAtMs: number | null;
  limitMs: number | null;
  deviceName: string | null;
  resultId: string | null;
  transcript: string | null;
  output: string | null;
  polishedText: string | null;
  polishStatus: PolishStatus;
  polishStyle: PolishStyle | null;
  polishErrorCode: string | null;
  delivery: Delivery | null;
  error: Coded | null;
  notice: Coded | null;
}

const INVALID = Symbol('invalid');
type Read<T> = T | typeof INVALID;

function includes<T>(list: readonly T[], value: unknown): value is T {
  return (list as readonly unknown[]).includes(value);
}

const isNonNegativeSafeInteger = (value: unknown): value is number =>
  Number.isSafeInteger(value) && (value as number) >= 0;

const hasNonBlank = (value: string | null): boolean => value !== null && /\S/u.test(value);

function optionalString(value: unknown): Read<string | null> {
  if (value === undefined || value === null) return null;
  return typeof value === 'string' ? value : INVALID;
}

function optionalCount(value: unknown): Read<number | null> {
  if (value === undefined || value === null) return null;
  return isNonNegativeSafeInteger(value) ? value : INVALID;
}

/** A `Coded` value: a non-empty code and, when present, text-only params (copied); else null. */
export function readCoded(value: unknown): Coded | null {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return null;
  const { code, params } = value as { code?: unknown; params?: unknown };
  if (typeof code !== 'string' || code === '') return null;
  if (params === undefined) return { code };
  if (params === null || typeof params !== 'object' || Array.isArray(params)) return null;
  const copied: Record<string, string> = {};
  for (const [key, param] of Object.entries(params)) {
    if (typeof param !== 'string') return null;
    copied[key] = param;
  }
  return { code, params: copied };
}

function optionalCoded(value: unknown): Read<Coded | null> {
  if (value === undefined || value === null) return null;
  return readCoded(value) ?? INVALID;
}

const POLISH_ERROR_CODE = /^[A-Za-z0-9_-]{1,128}$/;

/** The snapshot with every key in order and defaults filled in, or null when any rule fails. */
export function readDictationSnapshot(value: unknown): DictationSnapshot | null {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  if (v.version !== 1 || v.source !== 'native' || !includes(PHASES, v.phase) || !includes(DICTATION_MODES, v.mode)) {
    return null;
  }
  if (!isNonNegativeSafeInteger(v.seq) || !isNonNegativeSafeInteger(v.sessionId)) return null;
  if (typeof v.authEpoch !== 'string' || !/^[0-9]+$/.test(v.authEpoch)) return null;

  const localScopeId = optionalString(v.localScopeId);
  const deviceName = optionalString(v.deviceName);
  const resultId = optionalString(v.resultId);
  const transcript = optionalString(v.transcript);
  const output = optionalString(v.output);
  const polishedText = optionalString(v.polishedText);
  const startedAtMs = optionalCount(v.startedAtMs);
  const limitMs = optionalCount(v.limitMs);
  const error = optionalCoded(v.error);
  const notice = optionalCoded(v.notice);
  if (
    localScopeId === INVALID ||
    deviceName === INVALID ||
    resultId === INVALID ||
    transcript === INVALID ||
    output === INVALID ||
    polishedText === INVALID ||
    startedAtMs === INVALID ||
    limitMs === INVALID ||
    error === INVALID ||
    notice === INVALID
  ) {
    return null;
  }

  const polishStatus = v.polishStatus ?? 'not_requested';
  if (polishStatus !== 'not_requested' && polishStatus !== 'succeeded' && polishStatus !== 'fallback') return null;
  const polishStyle = v.polishStyle ?? null;
  if (polishStyle !== null && !isPolishStyle(polishStyle)) return null;
  const polishErrorCode = v.polishErrorCode ?? null;
  if (polishErrorCode !== null && (typeof polishErrorCode !== 'string' || !POLISH_ERROR_CODE.test(polishErrorCode))) {
    return null;
  }
  if (polishStatus === 'succeeded' && !hasNonBlank(polishedText)) return null;
  if (polishStatus === 'fallback' && polishErrorCode === null) return null;

  const delivery = v.delivery ?? null;
  if (delivery !== null && !includes(DELIVERIES, delivery)) return null;

  return {
    version: 1,
    seq: v.seq,
    sessionId: v.sessionId,
    source: 'native',
    mode: v.mode,
    phase: v.phase,
    localScopeId,
    authEpoch: v.authEpoch,
    startedAtMs,
    limitMs,
    deviceName,
    resultId,
    transcript,
    output,
    polishedText,
    polishStatus,
    polishStyle,
    polishErrorCode,
    delivery,
    error,
    notice,
  };
}

/** The English notice shown while a dictation is polished, or after a polish fell back. */
export function polishNoticeText(snapshot: DictationSnapshot): string | null {
  if (snapshot.mode !== 'dictation' || snapshot.notice === null) return null;
  const code = snapshot.notice.code;
  const polishing = snapshot.phase === 'thinking' && code === 'polishing';
  const fellBack =
    snapshot.phase === 'result' &&
    snapshot.delivery === 'inserted' &&
    snapshot.polishStatus === 'fallback' &&
    code === 'polish_fallback';
  return polishing || fellBack ? outcomeMessage(snapshot.notice) : null;
}
