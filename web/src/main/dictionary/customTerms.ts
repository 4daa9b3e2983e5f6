// Which dictionary terms reach the native recogniser. The native side refuses
// a whole list when one term breaks its rules, so the page filters first.
import type { DictionaryEntry } from './dictionaryStore';

export const MAX_CUSTOM_TERMS = 50;
const MAX_TERM_CODE_POINTS = 100;

function codePointCount(text: string): number {
  let count = 0;
  for (const _ of text) count += 1;
  return count;
}

/** The terms to send, in the dictionary's order (most recently updated first). */
export function customTerms(entries: readonly DictionaryEntry[]): string[] {
  const terms: string[] = [];
  for (const entry of entries) {
    const term = entry.term.trim();
    if (term === '' || /[\r\n]/.test(term) || codePointCount(term) > MAX_TERM_CODE_POINTS) continue;
    terms.push(term);
    if (terms.length === MAX_CUSTOM_TERMS) break;
  }
  return terms;
}

/**
 * Remembers the last list sent so that a store change that leaves the terms
 * as they were sends nothing.
 */
export function createCustomTermPush(send: (terms: string[]) => void): (entries: readonly DictionaryEntry[]) => void {
  let lastSent: string | null = null;
  return (entries) => {
    const terms = customTerms(entries);
    const text = JSON.stringify(terms);
    if (text === lastSent) return;
    lastSent = text;
    send(terms);
  };
}
