import { defineConfig } from 'vitest/config';

// The end-to-end suites drive real processes (Xvfb, a session bus, the
// driver, the app): one file at a time in one forked worker, with deadlines
// long enough for a cold WebKit start.
export default defineConfig({
  test: {
    root: new URL('../..', import.meta.url).pathname,
    include: ['tests/e2e/**/*.test.ts'],
    environment: 'node',
    pool: 'forks',
    fileParallelism: false,
    maxWorkers: 1,
    testTimeout: 120_000,
    hookTimeout: 120_000,
    teardownTimeout: 60_000,
  },
});
