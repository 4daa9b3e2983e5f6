import { resolve } from 'node:path';
import { defineConfig } from 'vitest/config';

// The origins come from the CMake cache (cmake/web_assets.cmake passes them as
// environment variables) so the pages and the native side name the same hosts.
// Tests always see the shipped defaults.
const DEFAULT_ORIGINS = {
  QUENDLE_SERVICE_ORIGIN: 'https://api.quendle.com',
  QUENDLE_WEBSITE_ORIGIN: 'https://quendle.com',
};

function origin(name: keyof typeof DEFAULT_ORIGINS): string {
  const value = process.env.VITEST ? undefined : process.env[name];
  if (value === undefined || value === '') return DEFAULT_ORIGINS[name];
  if (!/^https:\/\/[A-Za-z0-9.-]+(:[0-9]+)?$/.test(value)) {
    throw new Error(`${name} must be an https origin without a path: ${value}`);
  }
  return value;
}

// Two pages, one per window. The entry names become the script names
// ("main-<hash>.js", "overlay-<hash>.js"); the code both pages import becomes
// one shared chunk. The asset-table generator relies on these names to order
// the script hashes (main, shared, overlay).
export default defineConfig({
  base: './',
  define: {
    __QUENDLE_SERVICE_ORIGIN__: JSON.stringify(origin('QUENDLE_SERVICE_ORIGIN')),
    __QUENDLE_WEBSITE_ORIGIN__: JSON.stringify(origin('QUENDLE_WEBSITE_ORIGIN')),
  },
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
