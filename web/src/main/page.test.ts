import { describe, expect, it } from 'vitest';
import type { Bridge } from '../shared';
import { startMainPage } from './page';

describe('main page', () => {
  it('renders the version and received links as text, never as markup', async () => {
    let deliver: (payload: unknown) => void = () => {};
    const bridge: Bridge = {
      invoke: async (cmd) => (cmd === 'shell:app|version' ? '<b>0.1.13</b>' : Promise.reject('unknown')),
      listen: async (event, handler) => {
        if (event === 'deep-link://new-url') deliver = handler;
        return () => {};
      },
      once: async () => () => {},
    };
    const root = document.createElement('div');
    await startMainPage(root, bridge);
    deliver(['quendle://x?<img src=x onerror=alert(1)>']);

    expect(root.querySelector('.version')?.textContent).toBe('Version <b>0.1.13</b>');
    expect(root.querySelector('b')).toBeNull();
    expect(root.querySelector('img')).toBeNull();
    expect([...root.querySelectorAll('.deep-links li')].map((li) => li.textContent)).toEqual([
      'quendle://x?<img src=x onerror=alert(1)>',
    ]);
  });
});
