import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

// The client's version is its package's, which the native build checks against its own.
const APP_VERSION: string = JSON.parse(readFileSync(resolve(__dirname, 'package.json'), 'utf8')).version;

// Test helpers live in test-support/ folders, tests in *.test.* files. A
// product module that imports one would ship it, and what it imports (vitest),
// so the build stops and names the module and its importers. Checked over every
// loaded module rather than the output, so an index that re-exports a helper
// fails even while nothing uses the export.
const TEST_ONLY_MODULE = /[\\/]test-support[\\/]|\.test\.[cm]?[jt]sx?$/;

export function keepTestSupportOut(): Plugin {
  return {
    name: 'snipdock:keep-test-support-out',
    apply: 'build',
    buildEnd(error) {
      if (error) return;
      const leaks = [...this.getModuleIds()]
        .filter((id) => !id.includes('/node_modules/') && TEST_ONLY_MODULE.test(id.split('?')[0] ?? id))
        .map((id) => `${id} imported by ${this.getModuleInfo(id)?.importers.join(', ') || 'nothing'}`);
      if (leaks.length > 0) this.error(`test-only module in the production bundle: ${leaks.join('; ')}`);
    },
  };
}

export default defineConfig({
  root: __dirname,
  base: '/',
  plugins: [react(), tailwindcss(), keepTestSupportOut()],
  // Endpoint settings come from the native build (SNIPDOCK_* variables).
  envPrefix: ['VITE_', 'SNIPDOCK_'],
  define: { __APP_VERSION__: JSON.stringify(APP_VERSION) },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The executable serves these files from its own table; keep names stable
    // enough to read in logs but hashed so stale caches never mix versions.
    assetsInlineLimit: 0,
    // No preload links beside the on-demand imports: the engine runs this
    // single local page without a memory cache, so a preloaded chunk was
    // fetched and decompressed a second time by its import and the preload
    // was thrown away.
    modulePreload: false,
    sourcemap: false,
    target: 'es2022',
  },
});
