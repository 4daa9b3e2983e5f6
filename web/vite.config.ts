import { resolve } from 'node:path';
import { defineConfig } from 'vitest/config';

// Two pages, one per window. The entry names become the script names
// ("main-<hash>.js", "overlay-<hash>.js"); the code both pages import becomes
// one shared chunk. The asset-table generator relies on these names to order
// the script hashes (main, shared, overlay).
export default defineConfig({
  base: './',
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    // Both web views support module preloading natively.
    modulePreload: { polyfill: false },
    rolldownOptions: {
      input: {
        main: resolve(import.meta.dirname, 'index.html'),
        overlay: resolve(import.meta.dirname, 'overlay.html'),
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts', 'tools/**/*.test.mjs'],
  },
});
