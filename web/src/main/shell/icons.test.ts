import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { createIcon, iconPlaceholder, ICONS, isIconName, renderIcons } from './icons';

// Icon names written into markup as text. Names passed to iconPlaceholder are
// checked by the compiler (IconName).
function iconNamesInSource(dir: string): string[] {
  const names: string[] = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) names.push(...iconNamesInSource(path));
    else if (/\.(ts|html)$/.test(entry.name) && !entry.name.endsWith('.test.ts')) {
      const source = readFileSync(path, 'utf8');
      for (const match of source.matchAll(/data-lucide="([a-z0-9-]+)"|'data-lucide': '([a-z0-9-]+)'|dataset\.lucide = '([a-z0-9-]+)'/g)) {
        names.push(match[1] ?? match[2] ?? match[3]);
      }
    }
  }
  return names;
}

describe('icons', () => {
  it('resolves every icon name the pages use', () => {
    const used = iconNamesInSource(join(import.meta.dirname, '../..'));
    expect(used.filter((name) => !isIconName(name))).toEqual([]);
  });

  it('draws each icon as a decorative 24 × 24 outline with round strokes of 1.8', () => {
    for (const name of Object.keys(ICONS)) {
      if (!isIconName(name)) continue;
      const svg = createIcon(name);
      expect(svg.getAttribute('viewBox'), name).toBe('0 0 24 24');
      expect(svg.getAttribute('stroke-width'), name).toBe('1.8');
      expect([svg.getAttribute('stroke-linecap'), svg.getAttribute('stroke-linejoin')], name).toEqual(['round', 'round']);
      expect(svg.getAttribute('aria-hidden'), name).toBe('true');
      expect(svg.getAttribute('stroke'), name).toBe('currentColor');
      expect(svg.childElementCount, name).toBeGreaterThan(0);
    }
  });

  it('replaces every placeholder under a root, keeping its classes', () => {
    const root = document.createElement('div');
    const inner = document.createElement('span');
    inner.append(iconPlaceholder('mic', 'quick-card-icon'));
    root.append(iconPlaceholder('home'), inner);
    renderIcons(root);
    expect(root.querySelectorAll('[data-lucide]')).toHaveLength(0);
    expect([...root.querySelectorAll('svg')].map((svg) => svg.getAttribute('class'))).toEqual([
      'icon icon-home',
      'icon icon-mic quick-card-icon',
    ]);
  });
});
