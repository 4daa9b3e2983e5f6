// Dictation statistics of the status rail, computed from the account's history.
import type { InterfaceLanguage } from '../../shared';

/** What the statistics read of a history entry. */
export interface StatisticsEntry {
  text: string;
  durationMs?: number | null;
}

export interface DictationStatistics {
  words: number;
  /** Words per minute over the timed entries; null when none is timed. */
  wpm: number | null;
  /** Minutes saved against typing at 40 words per minute; null when none is timed. */
  minutesSaved: number | null;
}

const TYPING_WORDS_PER_MINUTE = 40;

// One Han character is one word; a run of letters, marks and digits of any
// other script is one word, and an apostrophe between two runs joins them
// ("don't"). Marks belong to their letters: Devanagari vowel signs do not
// split a Hindi word.
const WORD = /\p{Script=Han}|(?:(?!\p{Script=Han})[\p{L}\p{M}\p{N}])+(?:['’](?:(?!\p{Script=Han})[\p{L}\p{M}\p{N}])+)*/gu;

export function countWords(text: string): number {
  return text.match(WORD)?.length ?? 0;
}

// The store keeps the history array unchanged across unrelated updates, so a
// render that did not touch the history reuses the last count instead of
// walking every entry's text again.
let lastEntries: readonly StatisticsEntry[] | null = null;
let lastStatistics: DictationStatistics | null = null;

export function dictationStatistics(entries: readonly StatisticsEntry[]): DictationStatistics {
  if (entries === lastEntries && lastStatistics !== null) return lastStatistics;
  lastStatistics = countStatistics(entries);
  lastEntries = entries;
  return lastStatistics;
}

function countStatistics(entries: readonly StatisticsEntry[]): DictationStatistics {
  let words = 0;
  let timedWords = 0;
  let timedMs = 0;
  for (const entry of entries) {
    const count = countWords(entry.text);
    words += count;
    const duration = entry.durationMs;
    if (typeof duration === 'number' && Number.isFinite(duration) && duration > 0) {
      timedWords += count;
      timedMs += duration;
    }
  }
  if (timedMs === 0) return { words, wpm: null, minutesSaved: null };
  const minutes = timedMs / 60_000;
  return {
    words,
    wpm: Math.round(timedWords / minutes),
    minutesSaved: Math.max(0, timedWords / TYPING_WORDS_PER_MINUTE - minutes),
  };
}

export const EMPTY_STATISTIC = '—';
const COMPACT_FROM = 10_000;

/** A count or amount in the interface locale: compact from 10,000, at most one decimal. */
export function formatStatistic(value: number | null, locale: InterfaceLanguage, maximumFractionDigits = 1): string {
  if (value === null) return EMPTY_STATISTIC;
  return new Intl.NumberFormat(locale, {
    notation: value >= COMPACT_FROM ? 'compact' : 'standard',
    maximumFractionDigits,
  }).format(value);
}

export interface StatisticsView {
  words: string;
  wpm: string;
  minutesSaved: string;
}

export function statisticsView(statistics: DictationStatistics, locale: InterfaceLanguage): StatisticsView {
  return {
    words: formatStatistic(statistics.words, locale),
    wpm: statistics.wpm === null ? EMPTY_STATISTIC : new Intl.NumberFormat(locale, { maximumFractionDigits: 0 }).format(statistics.wpm),
    minutesSaved: formatStatistic(statistics.minutesSaved, locale),
  };
}

/** A recorded duration as mm:ss, or hh:mm:ss from one hour. */
export function formatDuration(ms: number): string {
  const total = Math.max(0, Math.floor((Number.isFinite(ms) ? ms : 0) / 1000));
  const seconds = total % 60;
  const minutes = Math.floor(total / 60) % 60;
  const hours = Math.floor(total / 3600);
  const two = (n: number) => String(n).padStart(2, '0');
  return hours > 0 ? `${two(hours)}:${two(minutes)}:${two(seconds)}` : `${two(minutes)}:${two(seconds)}`;
}
