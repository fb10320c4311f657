import { readFileSync } from 'node:fs';
import { defineConfig } from 'vitest/config';

// Unit suites of the web client and its packages. The end-to-end suite has its
// own configuration (tests/e2e/vitest.config.ts) because it drives the real executable.
export default defineConfig({
  // What the client's own build defines (client/vite.config.ts).
  define: { __APP_VERSION__: JSON.stringify(JSON.parse(readFileSync('client/package.json', 'utf8')).version) },
  test: {
    include: ['client/*.test.ts', 'client/src/**/*.test.ts', 'client/src/**/*.test.tsx', 'packages/*/src/**/*.test.ts', 'packages/*/src/**/*.test.tsx', 'tests/scripts/**/*.test.ts'],
    environment: 'happy-dom',
  },
});
