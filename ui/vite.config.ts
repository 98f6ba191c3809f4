import { readFileSync } from 'node:fs';
import { defineConfig } from 'vite';

// The program's version, taken from the build's project line when the page is built.
const cmake = readFileSync(new URL('../CMakeLists.txt', import.meta.url), 'utf8');
const version = /project\(\s*wrenfold\s+VERSION\s+([0-9.]+)/.exec(cmake)?.[1] ?? '0.0.0';

// One page, its entry script with the lock screen, the vault window and
// onboarding as chunks loaded when needed, one style sheet and the mark, with
// fixed names and relative paths so the desktop shell can serve them from its
// own scheme.
export default defineConfig({
  base: './',
  publicDir: false,
  esbuild: { jsx: 'automatic' },
  define: { __WF_VERSION__: JSON.stringify(version) },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: '',
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    sourcemap: false,
    target: 'es2022',
    rollupOptions: {
      output: {
        entryFileNames: 'app.js',
        chunkFileNames: 'app-[name].js',
        assetFileNames: (info) =>
          (info.names?.[0] ?? '').endsWith('.css') ? 'app.css' : '[name][extname]',
      },
    },
  },
  test: {
    include: ['test/**/*.test.ts'],
    environment: 'node',
  },
});
