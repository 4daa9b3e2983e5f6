import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createCustomTermPush, customTerms } from './customTerms';
import { createDictionaryStore, DICTIONARY_KEY, type DictionaryEntry } from './dictionaryStore';

function term(text: string, updatedAt: string, id = text): DictionaryEntry {
  return { id, term: text, createdAt: updatedAt, updatedAt };
}

describe('dictionary store reading', () => {
  beforeEach(() => localStorage.clear());

  it('reads version 1, newest update first, and hands out copies', () => {
    localStorage.setItem(
      DICTIONARY_KEY,
      JSON.stringify({ version: 1, value: [term('a', '2025-01-01T00:00:00Z'), term('b', '2025-02-01T00:00:00Z')] }),
    );
    const store = createDictionaryStore(localStorage);
    const first = store.list();
    expect(first.map((e) => e.term)).toEqual(['b', 'a']);
    first[0].term = 'changed';
    expect(store.list()[0].term).toBe('b');
  });

  it('reads anything else as an empty dictionary', () => {
    const cases: [string, string][] = [
      ['not JSON', '['],
      ['other version', JSON.stringify({ version: 2, value: [] })],
      ['value not a list', JSON.stringify({ version: 1, value: 'a' })],
      ['entry missing a field', JSON.stringify({ version: 1, value: [{ id: '1', term: 'a', createdAt: 'x' }] })],
    ];
    for (const [name, raw] of cases) {
      localStorage.setItem(DICTIONARY_KEY, raw);
      expect(createDictionaryStore(localStorage).list(), name).toEqual([]);
    }
  });
});

describe('custom terms for the recogniser', () => {
  it('keeps the first 50 usable terms, trimmed', () => {
    const entries = [
      term('  Quendle  ', '9'),
      term('x'.repeat(101), '8'),
      term('line\nbreak', '7'),
      term('   ', '6'),
      term('😀'.repeat(100), '5'),
      ...Array.from({ length: 60 }, (_, i) => term(`t${i}`, '4', `id${i}`)),
    ];
    const terms = customTerms(entries);
    expect(terms).toHaveLength(50);
    expect(terms.slice(0, 3)).toEqual(['Quendle', '😀'.repeat(100), 't0']);
    expect(terms.at(-1)).toBe('t47');
  });

  it('sends only when the list changed', () => {
    const send = vi.fn();
    const push = createCustomTermPush(send);
    push([]);
    push([term(' a ', '1', 'other id')]);
    push([term('a', '2')]);
    push([]);
    expect(send.mock.calls).toEqual([[[]], [['a']], [[]]]);
  });
});
