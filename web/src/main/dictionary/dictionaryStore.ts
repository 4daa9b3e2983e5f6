// The user's personal dictionary of custom terms, one list per Mac (not per
// account), kept in local storage. The list is read once and then held in
// memory; every change writes it whole.

export interface DictionaryEntry {
  id: string;
  term: string;
  createdAt: string;
  updatedAt: string;
}

export const DICTIONARY_KEY = 'quendle.dictionary';

export interface DictionaryStore {
  /** Copies of the entries, most recently updated first. */
  list(): DictionaryEntry[];
}

function isEntry(value: unknown): value is DictionaryEntry {
  if (typeof value !== 'object' || value === null) return false;
  const row = value as Record<string, unknown>;
  return (
    typeof row.id === 'string' &&
    typeof row.term === 'string' &&
    typeof row.createdAt === 'string' &&
    typeof row.updatedAt === 'string'
  );
}

/** Newest updatedAt first, by plain string order (ISO texts sort as times do). */
export function sortByUpdatedAt(entries: DictionaryEntry[]): DictionaryEntry[] {
  return entries.sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0));
}

/**
 * Whatever cannot be read as version 1 reads as an empty dictionary: the terms
 * only help recognition, so a damaged list must never stop the page.
 */
export function readDictionary(storage: Storage): DictionaryEntry[] {
  let raw: string | null;
  try {
    raw = storage.getItem(DICTIONARY_KEY);
  } catch {
    return [];
  }
  if (raw === null) return [];
  let stored: unknown;
  try {
    stored = JSON.parse(raw);
  } catch {
    return [];
  }
  if (typeof stored !== 'object' || stored === null) return [];
  const { version, value } = stored as { version?: unknown; value?: unknown };
  if (version !== 1 || !Array.isArray(value) || !value.every(isEntry)) return [];
  return sortByUpdatedAt(
    value.map((entry: DictionaryEntry) => ({
      id: entry.id,
      term: entry.term,
      createdAt: entry.createdAt,
      updatedAt: entry.updatedAt,
    })),
  );
}

export function createDictionaryStore(storage: Storage = window.localStorage): DictionaryStore {
  let entries: DictionaryEntry[] | null = null;
  const held = () => (entries ??= readDictionary(storage));
  return {
    list: () => held().map((entry) => ({ ...entry })),
  };
}
