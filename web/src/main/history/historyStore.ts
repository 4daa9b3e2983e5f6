// Each signed-in account's dictation history, kept in the web view's local
// storage and nowhere else. Nothing is held in memory: every operation reads
// and writes storage, so two windows or a reload never see a stale copy.
import {
  isRecord,
  normaliseEntry,
  passesCurrentRules,
  passesLegacyRules,
  sortNewestFirst,
  withLegacyDefaults,
  withPolishDefaults,
  type HistoryEntry,
} from './historyEntry';

export const HISTORY_KEY_PREFIX = 'quendle.history';
const CURRENT_VERSION = 3;

export class HistoryReadError extends Error {
  constructor(message = 'Saved history could not be read') {
    super(message);
    this.name = 'HistoryReadError';
  }
}

export class HistoryWriteError extends Error {
  constructor(message = 'History could not be saved') {
    super(message);
    this.name = 'HistoryWriteError';
  }
}

/** What one account's saved history holds. */
export interface SavedHistory {
  entries: HistoryEntry[];
  deletedIds: string[];
}

export interface HistoryStore {
  /** Entries and deleted ids in one read. */
  read(scope: string): SavedHistory;
  list(scope: string): HistoryEntry[];
  add(scope: string, entry: unknown): HistoryEntry;
  isDeleted(scope: string, resultId: string): boolean;
  remove(scope: string, resultId: string): HistoryEntry[];
  startOverWithBackup(scope: string): void;
}

export function historyStorageKey(scope: string): string {
  const trimmed = scope.trim();
  if (trimmed === '') throw new Error('History account ID is required');
  return `${HISTORY_KEY_PREFIX}.${encodeURIComponent(trimmed)}`;
}

/** Parses a stored value; any departure from the rules of its version is a read error. */
export function parseSavedHistory(raw: string): SavedHistory {
  let stored: unknown;
  try {
    stored = JSON.parse(raw);
  } catch {
    throw new HistoryReadError();
  }
  if (!isRecord(stored)) throw new HistoryReadError();
  const { version, value, deletedIds } = stored;
  if (version !== 1 && version !== 2 && version !== 3) throw new HistoryReadError();
  if (!Array.isArray(value)) throw new HistoryReadError();
  if (deletedIds !== undefined && !(Array.isArray(deletedIds) && deletedIds.every((id) => typeof id === 'string'))) {
    throw new HistoryReadError();
  }
  const legacy = version !== CURRENT_VERSION;
  const entries: HistoryEntry[] = [];
  for (const row of value) {
    if (legacy ? !passesLegacyRules(row) : !passesCurrentRules(row)) throw new HistoryReadError();
    entries.push(normaliseEntry(legacy ? withLegacyDefaults(row) : row));
  }
  return { entries: sortNewestFirst(entries), deletedIds: deletedIds ? [...(deletedIds as string[])] : [] };
}

export function createHistoryStore(storage: Storage = window.localStorage, now: () => number = Date.now): HistoryStore {
  // Storage is read on every operation; only the parse of a value read
  // before is skipped. A result's save reads the same value three times
  // (deleted?, add, acknowledge) and a history holds thousands of entries.
  let parsed: { key: string; raw: string; saved: SavedHistory } | null = null;
  const copy = (saved: SavedHistory): SavedHistory => ({ entries: [...saved.entries], deletedIds: [...saved.deletedIds] });

  function read(scope: string): SavedHistory {
    const key = historyStorageKey(scope);
    let raw: string | null;
    try {
      raw = storage.getItem(key);
    } catch {
      throw new HistoryReadError();
    }
    if (raw === null) return { entries: [], deletedIds: [] };
    if (parsed && parsed.key === key && parsed.raw === raw) return copy(parsed.saved);
    const saved = parseSavedHistory(raw);
    parsed = { key, raw, saved: copy(saved) };
    return saved;
  }

  function write(key: string, saved: SavedHistory, failure: string): void {
    const raw = JSON.stringify({ version: CURRENT_VERSION, value: saved.entries, deletedIds: saved.deletedIds });
    try {
      storage.setItem(key, raw);
    } catch {
      throw new HistoryWriteError(failure);
    }
    parsed = { key, raw, saved: copy(saved) };
  }

  function add(scope: string, candidate: unknown): HistoryEntry {
    if (!passesLegacyRules(candidate)) throw new HistoryWriteError('Invalid dictation history entry');
    const filled = withPolishDefaults(candidate);
    if (!passesCurrentRules(filled)) throw new HistoryWriteError('Invalid dictation history entry');
    const incoming = normaliseEntry(filled);

    const key = historyStorageKey(scope);
    let saved: SavedHistory;
    try {
      saved = read(scope);
    } catch {
      throw new HistoryWriteError('Saved history is unreadable');
    }
    if (saved.deletedIds.includes(incoming.id)) throw new HistoryWriteError('Record was deleted');

    const existing = saved.entries.find((entry) => entry.id === incoming.id);
    // A stored result is never replaced by an older or equal revision of the
    // same producer: events and listings may deliver revisions out of order.
    if (
      existing &&
      incoming.resultProducerId !== undefined &&
      existing.resultProducerId === incoming.resultProducerId &&
      existing.resultRevision !== undefined &&
      (incoming.resultRevision === undefined || incoming.resultRevision <= existing.resultRevision)
    ) {
      return existing;
    }

    const merged = existing ? mergeEntries(existing, incoming, filled) : incoming;
    const entries = [merged, ...saved.entries.filter((entry) => entry.id !== merged.id)];
    write(key, { entries: sortNewestFirst(entries), deletedIds: saved.deletedIds }, 'History could not be saved');
    return merged;
  }

  function remove(scope: string, resultId: string): HistoryEntry[] {
    let key: string;
    let saved: SavedHistory;
    try {
      key = historyStorageKey(scope);
      saved = read(scope);
    } catch {
      throw new HistoryWriteError('History could not be deleted');
    }
    const entries = saved.entries.filter((entry) => entry.id !== resultId);
    const deletedIds = saved.deletedIds.includes(resultId) ? saved.deletedIds : [...saved.deletedIds, resultId];
    write(key, { entries, deletedIds }, 'History could not be deleted');
    return entries;
  }

  function startOverWithBackup(scope: string): void {
    try {
      const key = historyStorageKey(scope);
      const raw = storage.getItem(key);
      if (raw !== null) storage.setItem(`${key}.unreadable-${now()}`, raw);
      storage.removeItem(key);
    } catch {
      throw new HistoryWriteError('History could not be reset');
    }
  }

  return {
    read,
    list: (scope) => read(scope).entries,
    add,
    isDeleted: (scope, resultId) => read(scope).deletedIds.includes(resultId),
    remove,
    startOverWithBackup,
  };
}

/**
 * The stored entry's fields overlaid with the new one's, except what must
 * stay from the first save: the first transcript and the creation time. The
 * producer and generation always follow the newest writer.
 */
function mergeEntries(existing: HistoryEntry, incoming: HistoryEntry, given: Record<string, unknown>): HistoryEntry {
  const merged: Record<string, unknown> = { ...existing, ...given };
  merged.originalText = existing.originalText;
  merged.createdAt = existing.createdAt;
  if (given.resultProducerId === undefined) delete merged.resultProducerId;
  if (given.resultGeneration === undefined) delete merged.resultGeneration;
  merged.durationMs = incoming.durationMs ?? existing.durationMs ?? null;
  merged.output = incoming.output ?? existing.output ?? null;
  merged.delivery = incoming.delivery !== 'unknown' ? incoming.delivery : existing.delivery;
  return normaliseEntry(merged);
}
