import { defineConfig } from 'vitest/config';

// Contract tests of the local stand-ins for the remote services. They run on
// Node (real sockets, a real PostgreSQL server), not in the DOM environment
// of the client's unit suites.
export default defineConfig({
  test: {
    include: ['tests/standins/**/*.test.ts'],
    environment: 'node',
    testTimeout: 60_000,
    hookTimeout: 120_000,
  },
});
