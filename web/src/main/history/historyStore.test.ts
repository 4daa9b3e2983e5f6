import { beforeEach, describe, expect, it } from 'vitest';
import { createHistoryStore, historyStorageKey, HistoryReadError, HistoryWriteError } from './historyStore';

const SCOPE = 'acct 1';
const KEY = 'quendle.history.acct%201';

function entry(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    id: 'r1',
    text: 'Hello there',
    durationMs: 1200,
    createdAt: '2025-03-01T10:00:00.000Z',
    ...overrides,
  };
}

function stored(): { version: number; value: Record<string, unknown>[]; deletedIds: string[] } {
  return JSON.parse(localStorage.getItem(KEY) as string);
}

describe('history store', () => {
  beforeEach(() => localStorage.clear());

  it('keys each account by its trimmed, encoded scope and refuses a blank one', () => {
    expect(historyStorageKey('  acct 1 ')).toBe(KEY);
    expect(() => historyStorageKey('  ')).toThrow('History account ID is required');
  });

  it('adds an entry with the polish defaults, normalised and newest first', () => {
    const store = createHistoryStore(localStorage);
    store.add(SCOPE, entry({ id: 'old', createdAt: '2025-01-01T00:00:00Z' }));
    const added = store.add(SCOPE, entry({ text: '  Hello there \n', output: '   ' }));

    expect(added).toMatchObject({
      id: 'r1',
      text: 'Hello there',
      originalText: 'Hello there',
      polishedText: null,
      polishStyle: null,
      polishStatus: 'not_requested',
      polishErrorCode: null,
      output: null,
      outputError: null,
      mode: 'dictation',
      delivery: 'unknown',
      targetLanguage: null,
    });
    expect(store.list(SCOPE).map((e) => e.id)).toEqual(['r1', 'old']);
    expect(stored()).toMatchObject({ version: 3, deletedIds: [] });
  });

  it('never replaces a stored revision with an older or equal one of the same producer', () => {
    const store = createHistoryStore(localStorage);
    const first = { resultProducerId: 'p1', resultGeneration: 1 };
    store.add(SCOPE, entry({ ...first, resultRevision: 3, text: 'three', delivery: 'inserted' }));
    const before = localStorage.getItem(KEY);

    for (const revision of [2, 3, undefined]) {
      const kept = store.add(SCOPE, entry({ ...first, resultRevision: revision, text: 'late' }));
      expect(kept.text, `revision ${revision}`).toBe('three');
      expect(localStorage.getItem(KEY), `revision ${revision} writes nothing`).toBe(before);
    }

    const newer = store.add(
      SCOPE,
      entry({ ...first, resultRevision: 4, text: 'four', originalText: 'four raw', createdAt: '2030-01-01T00:00:00Z', delivery: 'unknown' }),
    );
    expect(newer).toMatchObject({ text: 'four', originalText: 'three', createdAt: '2025-03-01T10:00:00.000Z', delivery: 'inserted', resultRevision: 4 });
  });

  it('merges a result without a producer whatever its revision, dropping the old producer', () => {
    const store = createHistoryStore(localStorage);
    store.add(SCOPE, entry({ resultProducerId: 'p1', resultGeneration: 2, resultRevision: 9, output: 'kept answer' }));
    const merged = store.add(SCOPE, entry({ resultRevision: 1, text: 'again', durationMs: null }));
    expect(merged.text).toBe('again');
    expect(merged.resultProducerId).toBeUndefined();
    expect(merged.resultGeneration).toBeUndefined();
    expect(merged.durationMs).toBe(1200);
    expect(merged.output).toBe('kept answer');
  });

  it('refuses invalid entries and deleted ids, and leaves storage alone', () => {
    const store = createHistoryStore(localStorage);
    const invalid = [
      entry({ id: ' ' }),
      entry({ createdAt: 'yesterday' }),
      entry({ durationMs: -1 }),
      entry({ durationMs: undefined }),
      entry({ polishStatus: 'fallback', originalText: 'raw' }),
      entry({ polishStatus: 'fallback', polishErrorCode: 'x' }),
      entry({ polishStatus: 'succeeded', polishedText: '  ' }),
      entry({ resultProducerId: 'bad id!' }),
      entry({ outputError: { code: 'x', params: { n: 1 } } }),
    ];
    for (const bad of invalid) {
      expect(() => store.add(SCOPE, bad), JSON.stringify(bad)).toThrow('Invalid dictation history entry');
    }
    expect(localStorage.getItem(KEY)).toBeNull();

    store.add(SCOPE, entry());
    expect(store.remove(SCOPE, 'r1')).toEqual([]);
    expect(store.isDeleted(SCOPE, 'r1')).toBe(true);
    expect(() => store.add(SCOPE, entry())).toThrow('Record was deleted');
    store.remove(SCOPE, 'r1');
    expect(stored().deletedIds).toEqual(['r1']);
  });

  it('sees a value another writer stored after its own read', () => {
    const store = createHistoryStore(localStorage);
    store.add(SCOPE, entry());
    expect(store.list(SCOPE).map((e) => e.id)).toEqual(['r1']);
    createHistoryStore(localStorage).add(SCOPE, entry({ id: 'r2', createdAt: '2026-01-01T00:00:00Z' }));
    expect(store.list(SCOPE).map((e) => e.id)).toEqual(['r2', 'r1']);
    localStorage.setItem(KEY, '[');
    expect(() => store.list(SCOPE)).toThrow(HistoryReadError);
  });

  it('reads versions 1 and 2 with the polish defaults', () => {
    localStorage.setItem(KEY, JSON.stringify({ version: 2, value: [entry({ text: ' spoken ' })] }));
    const [read] = createHistoryStore(localStorage).list(SCOPE);
    expect(read).toMatchObject({ text: 'spoken', originalText: 'spoken', polishStatus: 'not_requested', polishedText: null });
  });

  it('reports an unreadable history and never overwrites it until started over', () => {
    const cases: [string, string][] = [
      ['not JSON', '{'],
      ['unknown version', JSON.stringify({ version: 4, value: [] })],
      ['value not a list', JSON.stringify({ version: 3, value: {} })],
      ['deleted ids not texts', JSON.stringify({ version: 3, value: [], deletedIds: [1] })],
      ['an entry breaking the rules', JSON.stringify({ version: 3, value: [entry()] })],
    ];
    let now = 1_700_000_000_000;
    const store = createHistoryStore(localStorage, () => now);
    for (const [name, raw] of cases) {
      localStorage.clear();
      localStorage.setItem(KEY, raw);
      expect(() => store.list(SCOPE), name).toThrow(HistoryReadError);
      expect(() => store.add(SCOPE, entry()), name).toThrow('Saved history is unreadable');
      expect(() => store.remove(SCOPE, 'r1'), name).toThrow('History could not be deleted');
      expect(localStorage.getItem(KEY), name).toBe(raw);

      now += 1;
      store.startOverWithBackup(SCOPE);
      expect(localStorage.getItem(`${KEY}.unreadable-${now}`), name).toBe(raw);
      expect(store.list(SCOPE), name).toEqual([]);
    }
  });

  it('turns storage failures into history errors', () => {
    const storage = (overrides: Partial<Storage>): Storage => ({
      length: 0,
      clear() {},
      key: () => null,
      getItem: () => null,
      setItem() {},
      removeItem() {},
      ...overrides,
    });
    const full = storage({
      setItem() {
        throw new DOMException('quota', 'QuotaExceededError');
      },
    });
    const unreadable = storage({
      getItem() {
        throw new Error('denied');
      },
    });
    expect(() => createHistoryStore(full).add(SCOPE, entry())).toThrow(new HistoryWriteError('History could not be saved'));
    expect(() => createHistoryStore(unreadable).list(SCOPE)).toThrow(HistoryReadError);
    expect(() => createHistoryStore(unreadable).startOverWithBackup(SCOPE)).toThrow('History could not be reset');
  });
});
