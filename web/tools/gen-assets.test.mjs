// @vitest-environment node
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { brotliDecompressSync } from 'node:zlib';
import { afterEach, describe, expect, it } from 'vitest';
import { collectAssets, renderCpp } from './gen-assets.mjs';

let dirs = [];
function dist(files) {
  const dir = mkdtempSync(join(tmpdir(), 'gen-assets-'));
  dirs.push(dir);
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(dir, path)), { recursive: true });
    writeFileSync(join(dir, path), text);
  }
  return dir;
}
afterEach(() => {
  for (const dir of dirs) rmSync(dir, { recursive: true, force: true });
  dirs = [];
});

const pages = {
  'index.html': '<!doctype html><title>Quendle</title>',
  'overlay.html': '<!doctype html><title>Overlay</title>',
  'assets/overlay-C3.js': 'console.log("overlay")',
  'assets/shared-B2.js': 'export const shared = 1;',
  'assets/main-A1.js': 'console.log("main")',
  'icons/history.svg': '<svg xmlns="http://www.w3.org/2000/svg"/>',
  'icons/timer.svg': '<svg xmlns="http://www.w3.org/2000/svg"/>',
};

describe('collectAssets', () => {
  it('stores identical files once and every entry decompresses to its file', () => {
    const table = collectAssets(dist(pages));
    const byPath = new Map(table.assets.map((a) => [a.path, a]));
    expect([...byPath.keys()].sort()).toEqual(Object.keys(pages).map((p) => '/' + p).sort());
    expect(byPath.get('/icons/history.svg').blob).toBe(byPath.get('/icons/timer.svg').blob);
    expect(table.blobs).toHaveLength(Object.keys(pages).length - 1);
    for (const [path, text] of Object.entries(pages)) {
      const asset = byPath.get('/' + path);
      expect(brotliDecompressSync(table.blobs[asset.blob]).toString(), path).toBe(text);
      expect(asset.size, path).toBe(Buffer.byteLength(text));
    }
    expect(byPath.get('/index.html').mime).toBe('text/html');
    expect(byPath.get('/assets/main-A1.js').mime).toBe('text/javascript');
    expect(byPath.get('/icons/timer.svg').mime).toBe('image/svg+xml');
  });

  it('hashes the scripts in policy form, ordered main, shared, overlay', () => {
    const { scriptHashes } = collectAssets(dist(pages));
    const expected = ['assets/main-A1.js', 'assets/shared-B2.js', 'assets/overlay-C3.js'].map(
      (p) => `'sha256-${createHash('sha256').update(pages[p]).digest('base64')}'`,
    );
    expect(scriptHashes).toEqual(expected);
    for (const hash of scriptHashes) expect(hash).toMatch(/^'sha256-[A-Za-z0-9+/]{43}='$/);
    expect(scriptHashes.every((h) => h.length === 53)).toBe(true);
  });

  it('refuses a build without both page scripts', () => {
    const { 'assets/overlay-C3.js': _, ...withoutOverlay } = pages;
    expect(() => collectAssets(dist(withoutOverlay))).toThrow(/overlay/);
  });
});

describe('renderCpp', () => {
  it('escapes paths and bytes so nothing ends a literal early', () => {
    const cpp = renderCpp({
      assets: [{ path: '/a"b\\c.txt', mime: 'text/plain', blob: 0, size: 2 }],
      blobs: [Buffer.from([0x22, 0x0a, 0x5c, 0x31])],
      scriptHashes: [],
    });
    expect(cpp).toContain('{"/a\\042b\\134c.txt", "text/plain", 0, 2}');
    expect(cpp).toContain('"\\042\\012\\134\\061";');
  });
});
