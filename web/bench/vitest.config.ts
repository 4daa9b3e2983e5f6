import { defineConfig } from 'vitest/config';
import pages from '../vite.config';

// The page benchmarks run under jsdom like the page tests, but only by hand
// (`npm run bench`, or scripts/bench.sh): they take seconds and assert nothing.
export default defineConfig({
  define: pages.define,
  test: {
    environment: 'jsdom',
    include: ['bench/**/*.bench.ts'],
    testTimeout: 600_000,
    // One file at a time: the figures compare runs, so they must not compete.
    fileParallelism: false,
  },
});
