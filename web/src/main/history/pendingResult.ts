// Turns a native pending result (from "native-dictation-result" or
// `list_pending_dictation_results`) into what the page stores. Anything that
// fails a check is ignored as a whole: the result then stays pending natively
// and is offered again by the next listing.
import { DELIVERIES, DICTATION_MODES, isPolishStyle, readCoded, type DictationMode, type PolishStyle } from '../../shared';
import {
  POLISH_STATUSES,
  isCodeForm,
  isNonBlank,
  isOneOf,
  isRecord,
  isSafeCount,
  type HistoryEntry,
  type OutputError,
} from './historyEntry';

export interface PendingResultRead {
  localScopeId: string;
  resultId: string;
  producerId?: string;
  generation: number;
  revision: number;
  final: boolean;
  regenerated: boolean;
  entry: HistoryEntry;
}

const MAX_ID = 512;
const MAX_TRANSCRIPT = 10_000;
const MAX_LONG_TEXT = 200_000;
// The last millisecond a JavaScript date can hold.
const MAX_DATE_MS = 8.64e15;

/** Length in code points, counted only when the UTF-16 length could exceed the limit. */
function fitsLength(text: string, limit: number): boolean {
  if (text.length <= limit) return true;
  let count = 0;
  for (const _ of text) {
    count += 1;
    if (count > limit) return false;
  }
  return true;
}

function boundedNonBlank(value: unknown, limit: number): value is string {
  return isNonBlank(value) && fitsLength(value, limit);
}

function absent(value: unknown): boolean {
  return value === undefined || value === null;
}

export function readPendingResult(value: unknown): PendingResultRead | null {
  if (!isRecord(value)) return null;
  const r = value;

  if (!boundedNonBlank(r.localScopeId, MAX_ID) || !boundedNonBlank(r.resultId, MAX_ID)) return null;
  if (!absent(r.producerId) && !isCodeForm(r.producerId)) return null;

  if (!boundedNonBlank(r.transcript, MAX_TRANSCRIPT)) return null;
  if (!isSafeCount(r.revision) || !isSafeCount(r.generation) || !isSafeCount(r.durationMs)) return null;
  if (!isSafeCount(r.completedAtMs) || r.completedAtMs === 0 || r.completedAtMs > MAX_DATE_MS) return null;

  const polishStatus: unknown = absent(r.polishStatus) ? 'not_requested' : r.polishStatus;
  const polishStyle: unknown = absent(r.polishStyle) ? null : r.polishStyle;
  const polishErrorCode: unknown = absent(r.polishErrorCode) ? null : r.polishErrorCode;
  if (!isOneOf(POLISH_STATUSES, polishStatus)) return null;
  if (polishStyle !== null && !isPolishStyle(polishStyle)) return null;
  if (polishErrorCode !== null && !isCodeForm(polishErrorCode)) return null;
  if (polishStatus === 'fallback' && polishErrorCode === null) return null;
  const polishedText: unknown = absent(r.polishedText) ? null : r.polishedText;
  if (polishedText !== null && !boundedNonBlank(polishedText, MAX_LONG_TEXT)) return null;
  if (polishStatus === 'succeeded' && polishedText === null) return null;

  let outputError: OutputError | null = null;
  if (!absent(r.outputError)) {
    outputError = readCoded(r.outputError);
    if (outputError === null) return null;
  }
  let output: string | null = null;
  if (!absent(r.output)) {
    if (typeof r.output !== 'string') return null;
    const trimmed = r.output.trim();
    output = trimmed === '' ? null : trimmed;
  }
  // An output too long to keep is dropped rather than refusing the whole
  // result: the transcript is still worth saving, and the error says why.
  if (output !== null && !fitsLength(output, MAX_LONG_TEXT)) {
    output = null;
    outputError = { code: 'history_write_failed', params: { reason: 'output_too_long' } };
  }

  if (typeof r.final !== 'boolean' || typeof r.regenerated !== 'boolean') return null;
  if (!isOneOf(DICTATION_MODES, r.mode)) return null;
  const delivery: unknown = absent(r.delivery) ? 'unknown' : r.delivery;
  if (!isOneOf(DELIVERIES, delivery)) return null;
  const targetLanguage = r.targetLanguage === 'zh' || r.targetLanguage === 'en' ? r.targetLanguage : null;

  const mode: DictationMode = r.mode;
  const transcript = r.transcript.trim();
  const polished = typeof polishedText === 'string' ? polishedText.trim() : null;
  const dictation = mode === 'dictation';
  const producerId = typeof r.producerId === 'string' ? r.producerId : undefined;

  const entry: HistoryEntry = {
    id: r.resultId.trim(),
    text: dictation && polishStatus === 'succeeded' && polished !== null ? polished : transcript,
    originalText: transcript,
    polishedText: dictation ? polished : null,
    polishStyle: dictation ? (polishStyle as PolishStyle | null) : null,
    polishStatus: dictation ? polishStatus : 'not_requested',
    polishErrorCode: dictation ? (polishErrorCode as string | null) : null,
    durationMs: r.durationMs,
    createdAt: new Date(r.completedAtMs).toISOString(),
    resultRevision: r.revision,
    mode,
    output,
    outputError,
    delivery,
    targetLanguage,
  };
  if (producerId !== undefined) {
    entry.resultProducerId = producerId;
    entry.resultGeneration = r.generation;
  }

  const read: PendingResultRead = {
    localScopeId: r.localScopeId.trim(),
    resultId: r.resultId.trim(),
    generation: r.generation,
    revision: r.revision,
    final: r.final,
    regenerated: r.regenerated,
    entry,
  };
  if (producerId !== undefined) read.producerId = producerId;
  return read;
}
