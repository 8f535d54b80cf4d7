// How the page is built, served for development and tested: the release
// number and the PDF export's fonts put in at build time, and vitest's set-up.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import type { Plugin } from 'vite';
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

// The PDF export writes with Liberation Sans (Helvetica's metrics, but far
// more than WinAnsi: arrows, Ł, Ş, Ș …). `virtual:pdf-fonts` hands the PDF
// chunk a cut-down copy of the regular and the bold face as base64, made at
// build time from Debian's fonts-liberation2 with fontTools; only the PDF
// chunk imports it, so the page's start files never carry the fonts.
const LIBERATION_DIR = process.env.VELTRANO_LIBERATION_DIR || '/usr/share/fonts/truetype/liberation2';
const PDF_FONT_UNICODES = 'U+0020-007E,U+00A0-024F,U+2013-2014,U+2018-201E,U+2022,U+2026,U+20AC,U+2190-2193';

function subsetFont(file: string): string {
  const work = mkdtempSync(join(tmpdir(), 'pdf-font-'));
  try {
    const out = join(work, 'font.ttf');
    execFileSync(process.env.VELTRANO_FONTTOOLS_PYTHON || '/usr/bin/python3', [
      '-m',
      'fontTools.subset',
      join(LIBERATION_DIR, file),
      `--unicodes=${PDF_FONT_UNICODES}`,
      '--layout-features=',
      '--no-hinting',
      '--drop-tables+=FFTM',
      `--output-file=${out}`,
    ]);
    return readFileSync(out).toString('base64');
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

function pdfFonts(): Plugin {
  const id = '\0virtual:pdf-fonts';
  let code: string | undefined;
  return {
    name: 'veltrano-pdf-fonts',
    resolveId: (source) => (source === 'virtual:pdf-fonts' ? id : undefined),
    load(source) {
      if (source !== id) return undefined;
      code ??= [
        `export const regular = ${JSON.stringify(subsetFont('LiberationSans-Regular.ttf'))};`,
        `export const bold = ${JSON.stringify(subsetFont('LiberationSans-Bold.ttf'))};`,
      ].join('\n');
      return code;
    },
  };
}

export default defineConfig({
  plugins: [react(), pdfFonts()],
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
    // The tests run in the offices' zone; ui_vitest_zones runs the date tests
    // again in others (VELTRANO_TEST_TZ), since the page must not depend on it.
    env: { TZ: process.env.VELTRANO_TEST_TZ || 'Europe/Berlin' },
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}', 'lint/**/*.test.js'],
    setupFiles: ['src/test/setup.ts'],
    // CI machines may have two busy cores; a test that reads 15 MiB in jsdom
    // needs more than the default five seconds there.
    testTimeout: 30_000,
  },
});
