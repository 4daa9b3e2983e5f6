// One saved dictation as the history keeps it, and the rules every stored or
// added entry must pass. The checks are strict on purpose: a saved history
// that breaks them is reported unreadable rather than silently repaired.
import {
  DELIVERIES,
  DICTATION_MODES,
  isPolishStyle,
  readCoded,
  type Coded,
  type Delivery,
  type DictationMode,
  type PolishStatus,
  type PolishStyle,
} from '../../shared';

export type TargetLanguage = 'zh' | 'en';
export type OutputError = Coded;

export interface HistoryEntry {
  id: string;
  text: string;
  originalText: string;
  polishedText: string | null;
  polishStyle: PolishStyle | null;
  polishStatus: PolishStatus;
  polishErrorCode: string | null;
  durationMs: number | null;
  createdAt: string;
  resultRevision?: number;
  resultGeneration?: number;
  resultProducerId?: string;
  mode: DictationMode;
  output: string | null;
  outputError: OutputError | null;
  delivery: Delivery;
  targetLanguage: TargetLanguage | null;
}

export const POLISH_STATUSES: readonly PolishStatus[] = ['not_requested', 'succeeded', 'fallback'];

const CODE_FORM = /^[A-Za-z0-9_-]{1,128}$/;
// Calendar date, time and zone; Date.parse then decides whether the date exists.
const ISO_DATE_TIME = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?(?:Z|[+-]\d{2}:\d{2})$/;

type Row = Record<string, unknown>;

export function isRecord(value: unknown): value is Row {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function isNonBlank(value: unknown): value is string {
  return typeof value === 'string' && value.trim() !== '';
}

export function isCodeForm(value: unknown): value is string {
  return typeof value === 'string' && CODE_FORM.test(value);
}

export function isSafeCount(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0;
}

export function isIsoDateTime(value: unknown): value is string {
  return typeof value === 'string' && ISO_DATE_TIME.test(value) && Number.isFinite(Date.parse(value));
}

export function isOneOf<T extends string>(list: readonly T[], value: unknown): value is T {
  return typeof value === 'string' && (list as readonly string[]).includes(value);
}

/** null, or a `Coded` (non-empty code, params absent or a map of strings). */
export function isOutputError(value: unknown): value is OutputError | null {
  return value === null || readCoded(value) !== null;
}

/** The rules every version shares (everything but the polish fields). */
function passesCommonRules(row: Row): boolean {
  if (!isNonBlank(row.id) || !isNonBlank(row.text)) return false;
  if (!('durationMs' in row)) return false;
  const duration = row.durationMs;
  if (duration !== null && !(typeof duration === 'number' && Number.isFinite(duration) && duration >= 0)) {
    return false;
  }
  if (!isIsoDateTime(row.createdAt)) return false;
  if (row.resultRevision !== undefined && !isSafeCount(row.resultRevision)) return false;
  if (row.resultGeneration !== undefined && !isSafeCount(row.resultGeneration)) return false;
  if (row.resultProducerId !== undefined && !isCodeForm(row.resultProducerId)) return false;
  if (row.mode !== undefined && !isOneOf(DICTATION_MODES, row.mode)) return false;
  if (row.output !== undefined && row.output !== null && typeof row.output !== 'string') return false;
  if (row.outputError !== undefined && !isOutputError(row.outputError)) return false;
  if (row.delivery !== undefined && !isOneOf(DELIVERIES, row.delivery)) return false;
  if (row.targetLanguage !== undefined && row.targetLanguage !== null && !isOneOf(['zh', 'en'], row.targetLanguage)) {
    return false;
  }
  return true;
}

/** The polish fields of the current version, with their pairing rules. */
function passesPolishRules(row: Row): boolean {
  if (!isNonBlank(row.originalText)) return false;
  if (row.polishedText !== null && typeof row.polishedText !== 'string') return false;
  if (row.polishStyle !== null && !isPolishStyle(row.polishStyle)) return false;
  if (!isOneOf(POLISH_STATUSES, row.polishStatus)) return false;
  if (row.polishErrorCode !== null && !isCodeForm(row.polishErrorCode)) return false;
  if (row.polishStatus === 'fallback' && row.polishErrorCode === null) return false;
  if (row.polishStatus === 'succeeded' && !isNonBlank(row.polishedText)) return false;
  return true;
}

/** An entry as stored by versions 1 and 2 (no polish fields). */
export function passesLegacyRules(value: unknown): value is Row {
  return isRecord(value) && passesCommonRules(value);
}

/** An entry as stored by version 3. */
export function passesCurrentRules(value: unknown): value is Row {
  return isRecord(value) && passesCommonRules(value) && passesPolishRules(value);
}

/** Versions 1 and 2 knew no polish: the transcript is the text. */
export function withLegacyDefaults(row: Row): Row {
  return {
    ...row,
    originalText: row.text,
    polishedText: null,
    polishStyle: null,
    polishStatus: 'not_requested',
    polishErrorCode: null,
  };
}

/**
 * Fills the polish fields an entry being added may leave out. A "fallback"
 * keeps a missing originalText missing: its transcript differs from the text
 * shown, so it must be given.
 */
export function withPolishDefaults(row: Row): Row {
  const filled: Row = { ...row };
  if (filled.originalText === undefined && filled.polishStatus !== 'fallback') filled.originalText = filled.text;
  if (filled.polishedText === undefined) filled.polishedText = null;
  if (filled.polishStyle === undefined) filled.polishStyle = null;
  if (filled.polishStatus === undefined) filled.polishStatus = 'not_requested';
  if (filled.polishErrorCode === undefined) filled.polishErrorCode = null;
  return filled;
}

function trimmedOrNull(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const trimmed = value.trim();
  return trimmed === '' ? null : trimmed;
}


/**
 * The one shape every entry takes once read or written: trimmed texts, blank
 * optional texts as null, defaults for what older writers left out, and only
 * the known keys (in one order, so equal entries serialise equally).
 */
export function normaliseEntry(row: Row): HistoryEntry {
  const text = (row.text as string).trim();
  const entry: HistoryEntry = {
    id: row.id as string,
    text,
    originalText: typeof row.originalText === 'string' ? row.originalText.trim() : text,
    polishedText: trimmedOrNull(row.polishedText),
    polishStyle: (row.polishStyle as PolishStyle | null | undefined) ?? null,
    polishStatus: (row.polishStatus as PolishStatus | undefined) ?? 'not_requested',
    polishErrorCode: (row.polishErrorCode as string | null | undefined) ?? null,
    durationMs: row.durationMs as number | null,
    createdAt: row.createdAt as string,
    mode: (row.mode as DictationMode | undefined) ?? 'dictation',
    output: trimmedOrNull(row.output),
    outputError: row.outputError ? readCoded(row.outputError) : null,
    delivery: (row.delivery as Delivery | undefined) ?? 'unknown',
    targetLanguage: (row.targetLanguage as TargetLanguage | null | undefined) ?? null,
  };
  if (row.resultRevision !== undefined) entry.resultRevision = row.resultRevision as number;
  if (row.resultGeneration !== undefined) entry.resultGeneration = row.resultGeneration as number;
  if (row.resultProducerId !== undefined) entry.resultProducerId = row.resultProducerId as string;
  return entry;
}

/** Newest createdAt first; entries of one instant keep their order. */
export function sortNewestFirst(entries: HistoryEntry[]): HistoryEntry[] {
  const times = new Map<HistoryEntry, number>();
  for (const entry of entries) times.set(entry, Date.parse(entry.createdAt));
  return entries.sort((a, b) => (times.get(b) as number) - (times.get(a) as number));
}
