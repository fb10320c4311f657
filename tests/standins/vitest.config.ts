import { defineConfig } from 'vitest/config';

// Contract tests of the local stand-ins for the remote services. They run on
// Node (real sockets, a real PostgreSQL server), not in the DOM environment
// of the client's unit suites.
export default defineConfig({
  // The client modules some suites drive read the version the client's build defines.
  define: { __APP_VERSION__: JSON.stringify('0.0.0-standins') },
  test: {
    include: ['tests/standins/**/*.test.ts'],
    environment: 'node',
    testTimeout: 60_000,
    hookTimeout: 120_000,
  },
});
