import { describe, expect, it } from 'vitest';
import {
  nextTranscriptionLanguage,
  nextTranslationTarget,
  normalizeTranscriptionLanguage,
  TRANSCRIPTION_LANGUAGES,
  transcriptionLanguageLongLabel,
  transcriptionLanguageShortLabel,
  translationTargetLongLabel,
  translationTargetShortLabel,
} from './languages';

describe('languages', () => {
  it('cycles transcription languages in table order, "hi" back to "auto"', () => {
    const seen = [];
    let language = nextTranscriptionLanguage('hi');
    for (let i = 0; i < TRANSCRIPTION_LANGUAGES.length; i += 1) {
      seen.push(language);
      language = nextTranscriptionLanguage(language);
    }
    expect(seen).toEqual(['auto', 'zh', 'en', 'de', 'pt', 'fr', 'hi']);
  });

  it('cycles translation targets auto, en, zh, auto', () => {
    expect([nextTranslationTarget('auto'), nextTranslationTarget('en'), nextTranslationTarget('zh')]).toEqual(['en', 'zh', 'auto']);
  });

  it('labels languages and targets', () => {
    expect(TRANSCRIPTION_LANGUAGES.map(transcriptionLanguageShortLabel)).toEqual(['AUTO', '中', 'EN', 'DE', 'PT', 'FR', 'HI']);
    expect(transcriptionLanguageLongLabel('hi')).toBe('Hindi (preview)');
    expect(transcriptionLanguageLongLabel('auto')).toBe('Auto detect');
    expect(translationTargetShortLabel('zh')).toBe('中');
    expect(translationTargetLongLabel('en')).toBe('English');
  });

  it('normalises locale tags to their first subtag', () => {
    const cases: Array<[string, string]> = [
      ['ZH_Hant_TW', 'zh'],
      ['es-MX', 'auto'],
      ['  en-US ', 'en'],
      ['pt_BR', 'pt'],
      ['hi-en', 'hi'],
      ['', 'auto'],
      ['auto', 'auto'],
      ['-en', 'auto'],
    ];
    for (const [tag, language] of cases) expect(normalizeTranscriptionLanguage(tag), tag).toBe(language);
  });
});
