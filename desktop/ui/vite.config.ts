import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

// The release number has one home, the top-level CMake project line. The CMake
// build hands it over in VELTRANO_VERSION; a bare `npm run dev` reads it there.
function releaseVersion(): string {
  const fromBuild = process.env.VELTRANO_VERSION;
  if (fromBuild) return fromBuild;
  const cmake = readFileSync(fileURLToPath(new URL('../../CMakeLists.txt', import.meta.url)), 'utf8');
  const match = /project\([^)]*VERSION\s+([0-9.]+)/.exec(cmake);
  if (!match) throw new Error('no VERSION in the top-level CMakeLists.txt');
  return match[1];
}

export default defineConfig({
  plugins: [react()],
  cacheDir: process.env.VELTRANO_UI_CACHE_DIR || 'node_modules/.vite',
  define: {
    __APP_VERSION__: JSON.stringify(releaseVersion()),
  },
  build: {
    outDir: process.env.VELTRANO_UI_OUT_DIR || 'dist',
    emptyOutDir: true,
    // The desktop shell forbids inline scripts; keep even small modules as files.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
  },
  server: { port: 5174, strictPort: true },
  preview: { port: 5174, strictPort: true },
  test: {
    // The calendar tests read local dates the way the offices see them.
    env: { TZ: 'Europe/Berlin' },
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    // CI machines may have two busy cores; a test that reads 15 MiB in jsdom
    // needs more than the default five seconds there.
    testTimeout: 30_000,
  },
});
