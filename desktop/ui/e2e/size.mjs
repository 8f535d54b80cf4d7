// Fails when what the page loads at start grows past the original interface
// (brotli as the desktop program embeds it: quality 11, text mode, 4 MiB
// window), or when the PDF writer slipped into it instead of loading on demand.
//   node e2e/size.mjs <dist>
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const LIMITS = { script: 133042, stylesheet: 6127 };
const PDF_WRITER_MARKERS = ['jsPDF', 'autoTable', 'jspdf'];

const dist = process.argv[2] || new URL('../dist', import.meta.url).pathname;
const html = readFileSync(join(dist, 'index.html'), 'utf8');

function brotliSize(bytes) {
  return brotliCompressSync(bytes, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: 11,
      [constants.BROTLI_PARAM_MODE]: constants.BROTLI_MODE_TEXT,
      [constants.BROTLI_PARAM_LGWIN]: 22,
      [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  }).length;
}

// What index.html pulls in, and every module those import statically.
function startFiles() {
  const scripts = new Set([...html.matchAll(/<script[^>]*\ssrc="\/([^"]+)"/g)].map((m) => m[1]));
  scripts.forEach((s) => {
    const code = readFileSync(join(dist, s), 'utf8');
    for (const m of code.matchAll(/(?:^|[;\s}])import\s*(?:[\w*{}\s,$]+from\s*)?["']\.\/([^"']+\.js)["']/g)) {
      scripts.add('assets/' + m[1]);
    }
  });
  for (const m of html.matchAll(/<link[^>]*rel="modulepreload"[^>]*href="\/([^"]+)"/g)) scripts.add(m[1]);
  const styles = [...html.matchAll(/<link[^>]*rel="stylesheet"[^>]*href="\/([^"]+)"/g)].map((m) => m[1]);
  return { scripts: [...scripts], styles };
}

const { scripts, styles } = startFiles();
let passed = 0;
let failed = 0;
const check = (name, condition, message) => {
  console.log(`${condition ? 'ok' : 'FAIL'}: ${name}: ${message}`);
  if (condition) passed++;
  else failed++;
};

check('start files found', scripts.length > 0 && styles.length > 0, `${scripts.join(', ')} | ${styles.join(', ')}`);
const scriptBytes = scripts.reduce((n, s) => n + brotliSize(readFileSync(join(dist, s))), 0);
const styleBytes = styles.reduce((n, s) => n + brotliSize(readFileSync(join(dist, s))), 0);
check('script', scriptBytes <= LIMITS.script, `${scriptBytes} bytes brotli (limit ${LIMITS.script})`);
check('stylesheet', styleBytes <= LIMITS.stylesheet, `${styleBytes} bytes brotli (limit ${LIMITS.stylesheet})`);
for (const s of scripts) {
  const code = readFileSync(join(dist, s), 'utf8');
  const marker = PDF_WRITER_MARKERS.find((m) => code.includes(m));
  check(`no PDF writer in ${s}`, !marker, marker ? `contains "${marker}"` : 'clean');
}
const allFiles = readdirSync(join(dist, 'assets'));
console.log(`files built: ${allFiles.length + 1}`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
