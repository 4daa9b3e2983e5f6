import { afterEach, describe, expect, it } from 'vitest';
import { applyAppearance } from './theme';

afterEach(() => delete document.documentElement.dataset.theme);

describe('applyAppearance', () => {
  it('puts the appearance on the document element', () => {
    for (const appearance of ['dark', 'system', 'light'] as const) {
      applyAppearance(appearance);
      expect(document.documentElement.getAttribute('data-theme')).toBe(appearance);
    }
  });
});
