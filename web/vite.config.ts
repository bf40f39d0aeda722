/// <reference types="vitest/config" />
import { defineConfig } from 'vite';

export default defineConfig({
  // JSX through esbuild's automatic runtime: no React plug-in needed.
  esbuild: { jsx: 'automatic' },
  build: {
    // Every asset stays a file of its own: the policy allows fonts and images only from
    // the page's own files, never as data: addresses.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      // The icon set marks its modules "use client", which means nothing to a page bundle.
      onwarn(warning, warn) {
        if (warning.code !== 'MODULE_LEVEL_DIRECTIVE') warn(warning);
      },
    },
  },
  server: { port: 1420, strictPort: true, host: '127.0.0.1' },
  test: { environment: 'node', include: ['src/**/*.test.ts'] },
});
