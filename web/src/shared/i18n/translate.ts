// The interface language and the translation of texts and element trees.
// Pages are written in English; in Chinese every text is looked up in the
// catalogue, then in the pattern rules, else shown as written.
import type { InterfaceLanguage } from '../settings';
import { translateByPattern } from './patterns';
import { ZH_CN_CATALOGUE } from './zh-CN';

let language: InterfaceLanguage = 'en';

/** Sets the language of every later translation and the document's `lang`. */
export function setInterfaceLanguage(next: InterfaceLanguage): void {
  language = next;
  if (typeof document !== 'undefined') document.documentElement.lang = next;
}

export function getInterfaceLanguage(): InterfaceLanguage {
  return language;
}

const lookup = (text: string): string | undefined => ZH_CN_CATALOGUE.get(text);

/** The text in the interface language. */
export function t(text: string): string {
  if (language === 'en') return text;
  return lookup(text) ?? translateByPattern(text, lookup) ?? text;
}

// A text node's surrounding white space is layout, not text: only the core is
// translated, and a node of white space alone is left as it is.
function translateSpaced(text: string): string {
  if (language === 'en') return text;
  const core = text.trim();
  if (core === '') return text;
  const translated = t(core);
  if (translated === core) return text;
  const start = text.indexOf(core);
  return text.slice(0, start) + translated + text.slice(start + core.length);
}

interface Remembered {
  source: string;
  rendered: string;
  /** The language it was rendered in. */
  language: InterfaceLanguage;
}

// The English each node was rendered from, so a tree can be translated again
// and switched back. Held weakly: the entries go with their nodes.
const textSources = new WeakMap<Text, Remembered>();
const attributeSources = new WeakMap<Element, Map<string, Remembered>>();

export const TRANSLATED_ATTRIBUTES = ['aria-label', 'title', 'placeholder'] as const;

// The page's current text is the source unless it is still what we rendered:
// then the page has not changed it and the remembered English stands.
function sourceOf(current: string, remembered: Remembered | undefined): string {
  return remembered !== undefined && remembered.rendered === current ? remembered.source : current;
}

// Unchanged since it was rendered in the current language: nothing to do.
// This keeps the pass after every render (and the observer's own echo) cheap.
function isCurrent(current: string, remembered: Remembered | undefined): boolean {
  return remembered !== undefined && remembered.rendered === current && remembered.language === language;
}

function translateTextNode(node: Text): void {
  const current = node.data;
  const remembered = textSources.get(node);
  if (isCurrent(current, remembered)) return;
  const source = sourceOf(current, remembered);
  const rendered = translateSpaced(source);
  if (rendered !== current) node.data = rendered;
  textSources.set(node, { source, rendered, language });
}

function translateAttributes(element: Element): void {
  for (const name of TRANSLATED_ATTRIBUTES) {
    const current = element.getAttribute(name);
    if (current === null) continue;
    let remembered = attributeSources.get(element);
    const previous = remembered?.get(name);
    if (isCurrent(current, previous)) continue;
    const source = sourceOf(current, previous);
    const rendered = t(source);
    if (rendered !== current) element.setAttribute(name, rendered);
    if (remembered === undefined) {
      remembered = new Map();
      attributeSources.set(element, remembered);
    }
    remembered.set(name, { source, rendered, language });
  }
}

// Node type numbers, read once: the DOM globals are slow to reach in some
// environments, and the walk asks for every node.
const ELEMENT_NODE = 1;
const TEXT_NODE = 3;
const DOCUMENT_NODE = 9;

const isUntranslatable = (element: Element) =>
  (element.hasAttributes() && element.getAttribute('translate') === 'no') ||
  element.localName === 'script' ||
  element.localName === 'style';

// The node after element's subtree (walker positioned on element), or null.
function nextOutside(walker: TreeWalker): Node | null {
  for (;;) {
    const sibling = walker.nextSibling();
    if (sibling !== null) return sibling;
    if (walker.parentNode() === null) return null;
  }
}

/**
 * Visits every text node, and every element that has attributes (root
 * included), under root that translation covers: nothing inside an element
 * marked translate="no" (user content), nor script or style text.
 */
export function forEachTranslatable(
  root: Element | Document,
  visitText: (node: Text) => void,
  visitElement: (element: Element) => void,
): void {
  const doc = root.nodeType === DOCUMENT_NODE ? (root as Document) : (root as Element).ownerDocument;
  if (root.nodeType === ELEMENT_NODE) {
    const element = root as Element;
    if (element.closest('[translate="no"]') !== null) return;
    if (element.hasAttributes()) visitElement(element);
  }
  // One walker without a filter: a filter callback per node costs more than
  // the walk itself, and the pass runs after every render.
  const walker = doc.createTreeWalker(root, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
  let node = walker.nextNode();
  while (node !== null) {
    if (node.nodeType === TEXT_NODE) {
      visitText(node as Text);
      node = walker.nextNode();
    } else if (isUntranslatable(node as Element)) {
      node = nextOutside(walker);
    } else {
      if ((node as Element).hasAttributes()) visitElement(node as Element);
      node = walker.nextNode();
    }
  }
}

/**
 * Translates every text node and the "aria-label", "title" and "placeholder"
 * attributes under root (root's own attributes too), skipping everything
 * inside an element marked translate="no".
 */
export function translateTree(root: Element | Document): void {
  forEachTranslatable(root, translateTextNode, translateAttributes);
}
