import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

export default defineConfig({
  root: __dirname,
  base: '/',
  plugins: [react(), tailwindcss()],
  // Endpoint settings come from the native build (SNIPDOCK_* variables).
  envPrefix: ['VITE_', 'SNIPDOCK_'],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The executable serves these files from its own table; keep names stable
    // enough to read in logs but hashed so stale caches never mix versions.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    target: 'es2022',
  },
});
