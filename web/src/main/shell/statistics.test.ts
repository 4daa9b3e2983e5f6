import { describe, expect, it } from 'vitest';
import { countWords, dictationStatistics, formatDuration, formatStatistic, statisticsView } from './statistics';

describe('countWords', () => {
  it('counts Han characters one by one and other runs as words', () => {
    const cases: Array<[string, number]> = [
      ['你好 world', 3],
      ["don't stop", 2],
      ['it’s fine', 2],
      ["rock 'n' roll", 3],
      ["'quoted'", 1],
      ['v0.1.13', 3],
      ['नमस्ते दुनिया', 2],
      ['東京タワー', 3],
      ['  ', 0],
      ['', 0],
      ['— … !', 0],
      ['e-mail', 2],
    ];
    for (const [text, words] of cases) expect(countWords(text), text).toBe(words);
  });
});

describe('dictationStatistics', () => {
  it('counts every entry but times only those with a duration', () => {
    const words = (n: number) => Array.from({ length: n }, () => 'word').join(' ');
    const cases: Array<[string, Array<{ text: string; durationMs?: number | null }>, object]> = [
      ['150 words in 2 minutes', [{ text: words(150), durationMs: 120_000 }], { words: 150, wpm: 75, minutesSaved: 1.75 }],
      ['30 words in 1 minute save nothing', [{ text: words(30), durationMs: 60_000 }], { words: 30, wpm: 30, minutesSaved: 0 }],
      [
        'untimed entries count only as words',
        [
          { text: words(150), durationMs: 120_000 },
          { text: words(10), durationMs: null },
          { text: words(5) },
          { text: words(7), durationMs: 0 },
          { text: words(3), durationMs: Number.NaN },
        ],
        { words: 175, wpm: 75, minutesSaved: 1.75 },
      ],
      ['none timed', [{ text: words(4) }, { text: '你好', durationMs: 0 }], { words: 6, wpm: null, minutesSaved: null }],
      ['no entries', [], { words: 0, wpm: null, minutesSaved: null }],
    ];
    for (const [name, entries, expected] of cases) expect(dictationStatistics(entries), name).toEqual(expected);
  });
});

describe('formatting', () => {
  it('writes 12,345 words compactly in both languages', () => {
    expect(formatStatistic(12_345, 'en')).toBe('12.3K');
    expect(formatStatistic(12_345, 'zh-CN')).toBe('1.2万');
    expect(formatStatistic(9_999, 'en')).toBe('9,999');
    expect(formatStatistic(1.75, 'en')).toBe('1.8');
    expect(formatStatistic(null, 'en')).toBe('—');
  });

  it('shows WPM as a whole number and dashes where nothing is timed', () => {
    expect(statisticsView({ words: 12_345, wpm: 75, minutesSaved: 10_400.26 }, 'en')).toEqual({
      words: '12.3K',
      wpm: '75',
      minutesSaved: '10.4K',
    });
    expect(statisticsView({ words: 3, wpm: null, minutesSaved: null }, 'zh-CN')).toEqual({ words: '3', wpm: '—', minutesSaved: '—' });
  });

  it('writes durations as mm:ss, hh:mm:ss from one hour', () => {
    const cases: Array<[number, string]> = [
      [0, '00:00'],
      [59_999, '00:59'],
      [61_000, '01:01'],
      [3_599_000, '59:59'],
      [3_600_000, '01:00:00'],
      [-5, '00:00'],
    ];
    for (const [ms, text] of cases) expect(formatDuration(ms), String(ms)).toBe(text);
  });
});
