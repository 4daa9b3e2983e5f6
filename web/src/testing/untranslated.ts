// Finds English left on a screen rendered in Chinese, so a screen test fails
// on any text without a catalogue entry. Test-only.
import { forEachTranslatable, TRANSLATED_ATTRIBUTES } from '../shared/i18n/translate';
import { ZH_CN_CATALOGUE } from '../shared/i18n/zh-CN';

/** Names that keep their spelling inside Chinese text. */
export const PRODUCT_NAMES = ['Quendle', 'Speechmatics', 'Deepgram', 'Google', 'Apple', 'macOS', 'Mac', 'Fn'] as const;

const PRODUCT_NAME = new RegExp(`\\b(?:${PRODUCT_NAMES.join('|')})\\b`, 'g');
// Versions and similar tokens ("v0.1.13") are data, not English.
const VERSION_TOKEN = /\bv?\d+(?:\.\d+)+\b/g;
const LATIN = /[A-Za-z]/;

// Chinese renderings that are Latin by design ("English" stays "English").
const LATIN_TRANSLATIONS = new Set([...ZH_CN_CATALOGUE.values()].filter((text) => LATIN.test(text)));

function isUntranslated(text: string): boolean {
  const core = text.trim();
  if (core === '' || LATIN_TRANSLATIONS.has(core)) return false;
  return LATIN.test(core.replace(PRODUCT_NAME, '').replace(VERSION_TOKEN, ''));
}

/**
 * Every text node and "aria-label" / "title" / "placeholder" under root that
 * still holds Latin letters, outside translate="no" and product names. Call it
 * after setting the language to "zh-CN" and translating the tree. Attribute
 * findings read `[name] text`.
 */
export function untranslatedTexts(root: Element | Document): string[] {
  const found: string[] = [];
  forEachTranslatable(
    root,
    (node) => {
      if (isUntranslated(node.data)) found.push(node.data.trim());
    },
    (element) => {
      for (const name of TRANSLATED_ATTRIBUTES) {
        const value = element.getAttribute(name);
        if (value !== null && isUntranslated(value)) found.push(`[${name}] ${value}`);
      }
    },
  );
  return found;
}
