import { afterEach, describe, expect, it } from 'vitest';
import { setInterfaceLanguage, translateTree } from '../shared/i18n/translate';
import { untranslatedTexts } from './untranslated';

afterEach(() => setInterfaceLanguage('en'));

function build(markup: Array<[tag: string, text: string, attributes?: Record<string, string>]>): HTMLElement {
  const root = document.createElement('div');
  for (const [tag, text, attributes = {}] of markup) {
    const element = document.createElement(tag);
    element.textContent = text;
    for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, value);
    root.append(element);
  }
  return root;
}

describe('untranslatedTexts', () => {
  it('lists English left after a zh-CN pass, in text and the three attributes', () => {
    const root = build([
      ['h1', 'Recording'],
      ['p', 'Not in the catalogue'],
      ['button', '×', { 'aria-label': 'Close', title: 'Mystery title' }],
      ['input', '', { placeholder: 'Type here' }],
    ]);
    setInterfaceLanguage('zh-CN');
    translateTree(root);
    expect(untranslatedTexts(root)).toEqual(['Not in the catalogue', '[title] Mystery title', '[placeholder] Type here']);
  });

  it('passes product names, versions, Latin-by-design translations and user content', () => {
    const root = build([
      ['p', 'Quendle 的回答'],
      ['p', 'Version v0.1.13'],
      ['p', 'English'],
      ['p', 'Fn · macOS · 1.2万'],
      ['p', 'dictated words', { translate: 'no' }],
      ['p', '   '],
    ]);
    setInterfaceLanguage('zh-CN');
    translateTree(root);
    expect(untranslatedTexts(root)).toEqual([]);
  });

  it('does not take a product name inside a word for the name', () => {
    const root = build([['p', 'Macros'], ['p', 'Fnord']]);
    expect(untranslatedTexts(root)).toEqual(['Macros', 'Fnord']);
  });
});
