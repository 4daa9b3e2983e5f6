// Transcription languages and translation targets. Table order matters: the
// overlay's language pill cycles through it.

export const TRANSCRIPTION_LANGUAGES = ['auto', 'zh', 'en', 'de', 'pt', 'fr', 'hi'] as const;
export type TranscriptionLanguage = (typeof TRANSCRIPTION_LANGUAGES)[number];

export const TRANSLATION_TARGETS = ['auto', 'en', 'zh'] as const;
export type TranslationTarget = (typeof TRANSLATION_TARGETS)[number];

const SHORT_LABELS: Record<TranscriptionLanguage, string> = {
  auto: 'AUTO',
  zh: '中',
  en: 'EN',
  de: 'DE',
  pt: 'PT',
  fr: 'FR',
  hi: 'HI',
};

const LONG_LABELS: Record<TranscriptionLanguage, string> = {
  auto: 'Auto detect',
  zh: 'Chinese',
  en: 'English',
  de: 'German',
  pt: 'Portuguese',
  fr: 'French',
  hi: 'Hindi (preview)',
};

export function isTranscriptionLanguage(value: unknown): value is TranscriptionLanguage {
  return (TRANSCRIPTION_LANGUAGES as readonly unknown[]).includes(value);
}

export function isTranslationTarget(value: unknown): value is TranslationTarget {
  return (TRANSLATION_TARGETS as readonly unknown[]).includes(value);
}

function nextIn<T>(list: readonly T[], value: T): T {
  return list[(list.indexOf(value) + 1) % list.length];
}

export function nextTranscriptionLanguage(language: TranscriptionLanguage): TranscriptionLanguage {
  return nextIn(TRANSCRIPTION_LANGUAGES, language);
}

export function nextTranslationTarget(target: TranslationTarget): TranslationTarget {
  return nextIn(TRANSLATION_TARGETS, target);
}

export function transcriptionLanguageShortLabel(language: TranscriptionLanguage): string {
  return SHORT_LABELS[language];
}

export function transcriptionLanguageLongLabel(language: TranscriptionLanguage): string {
  return LONG_LABELS[language];
}

// The targets are a subset of the languages and carry the same labels.
export function translationTargetShortLabel(target: TranslationTarget): string {
  return SHORT_LABELS[target];
}

export function translationTargetLongLabel(target: TranslationTarget): string {
  return LONG_LABELS[target];
}

/** A locale tag ("zh_Hant_TW", " EN-us ") to the transcription language of its first subtag, else "auto". */
export function normalizeTranscriptionLanguage(tag: string): TranscriptionLanguage {
  const first = tag.trim().toLowerCase().replace(/_/g, '-').split('-')[0];
  return isTranscriptionLanguage(first) ? first : 'auto';
}
