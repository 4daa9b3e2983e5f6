// Realistic saved histories for the page benchmarks.
import type { HistoryEntry } from '../src/main/history/historyEntry';

const WORDS = 'please send the quarterly numbers to the team before friday and remind them about the review meeting'.split(' ');

function sentence(seed: number, words: number): string {
  const out: string[] = [];
  for (let i = 0; i < words; i += 1) out.push(WORDS[(seed * 7 + i * 13) % WORDS.length]);
  return out.join(' ');
}

export function historyEntries(count: number): HistoryEntry[] {
  const base = Date.parse('2025-01-01T00:00:00Z');
  const entries: HistoryEntry[] = [];
  for (let i = 0; i < count; i += 1) {
    const text = sentence(i, 20 + (i % 40));
    entries.push({
      id: `result-${i}`,
      text,
      originalText: text,
      polishedText: null,
      polishStyle: null,
      polishStatus: 'not_requested',
      polishErrorCode: null,
      durationMs: 3000 + (i % 50) * 100,
      createdAt: new Date(base + (count - i) * 60_000).toISOString(),
      resultRevision: 2,
      resultGeneration: 1,
      resultProducerId: 'producer-1',
      mode: 'dictation',
      output: null,
      outputError: null,
      delivery: 'inserted',
      targetLanguage: null,
    });
  }
  return entries;
}

export function savedHistory(count: number): string {
  return JSON.stringify({ version: 3, value: historyEntries(count), deletedIds: [] });
}
