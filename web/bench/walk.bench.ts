import { it } from 'vitest';
import { setInterfaceLanguage, translateTree } from '../src/shared';
import { ZH_CN_CATALOGUE } from '../src/shared/i18n/zh-CN';
import { medianMs, report } from './measure';

const NODES = 5000;
const ROUNDS = 30;

function page(): HTMLElement {
  const english = [...ZH_CN_CATALOGUE.keys()];
  const root = document.createElement('div');
  for (let i = 0; i < NODES; i += 1) {
    const item = document.createElement('p');
    item.textContent = english[i % english.length];
    root.append(item);
  }
  return root;
}

it('zh-CN walk of 5,000 text nodes', async () => {
  // The floor writes each node's Chinese text straight from the catalogue:
  // the walk and the writes any translation must make, with no bookkeeping.
  let bare = page();
  const floor = await medianMs(
    ROUNDS,
    () => {
      const walker = document.createTreeWalker(bare, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const text = node as Text;
        const translated = ZH_CN_CATALOGUE.get(text.data);
        if (translated !== undefined && translated !== text.data) text.data = translated;
      }
    },
    () => {
      bare = page();
    },
  );

  // Each round translates a fresh English page, as a first render in Chinese does.
  let root = page();
  setInterfaceLanguage('zh-CN');
  const walked = await medianMs(
    ROUNDS,
    () => translateTree(root),
    () => {
      root = page();
    },
  );
  setInterfaceLanguage('en');
  report('zh-CN walk of 5,000 text nodes', walked, floor, 3);
});
