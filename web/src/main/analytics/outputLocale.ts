// The Chinese script the recogniser should write, from the browser's
// preferred languages: the first Chinese tag that names a script or a region
// decides; a bare "zh" says neither and is passed over.

export type DictationOutputLocale = 'cmn-Hans' | 'cmn-Hant';

const TRADITIONAL_REGIONS = ['tw', 'hk', 'mo'];
const SIMPLIFIED_REGIONS = ['cn', 'sg'];

function localeOfTag(tag: string): DictationOutputLocale | null {
  const parts = tag.trim().replace(/_/g, '-').toLowerCase().split('-');
  if (parts[0] !== 'zh') return null;
  const rest = parts.slice(1);
  // A script subtag outranks a region: "zh-Hant-CN" is written in Traditional.
  if (rest.includes('hans')) return 'cmn-Hans';
  if (rest.includes('hant')) return 'cmn-Hant';
  if (rest.some((part) => TRADITIONAL_REGIONS.includes(part))) return 'cmn-Hant';
  if (rest.some((part) => SIMPLIFIED_REGIONS.includes(part))) return 'cmn-Hans';
  return null;
}

export function dictationOutputLocale(preferred: readonly string[]): DictationOutputLocale | null {
  for (const tag of preferred) {
    if (typeof tag !== 'string') continue;
    const locale = localeOfTag(tag);
    if (locale) return locale;
  }
  return null;
}

/** The browser's preferred languages, or its one language where the list is missing. */
export function preferredLanguages(nav: Pick<Navigator, 'languages' | 'language'> = navigator): readonly string[] {
  if (Array.isArray(nav.languages) && nav.languages.length > 0) return nav.languages;
  return nav.language ? [nav.language] : [];
}
