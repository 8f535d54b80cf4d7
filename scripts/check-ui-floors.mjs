#!/usr/bin/env node
// Checks that every import of the web interface's sources runs down the floors
// named in desktop/ui/src/README.md, and that no screen imports another;
// names each file, line and import that breaks it. Reads static imports,
// re-exports and dynamic import() alike, with TypeScript's own scanner, so a
// comment or a string that merely looks like an import is not taken for one.
// Usage: check-ui-floors.mjs [source folder]
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const SRC = resolve(process.argv[2] ?? join(here, '../desktop/ui/src'));

let ts;
try {
  ts = createRequire(join(here, '../desktop/ui/package.json'))('typescript');
} catch {
  console.error('TypeScript fehlt in desktop/ui/node_modules: zuerst ./scripts/setup.sh ausführen.');
  process.exit(2);
}

// Bottom to top. A file may import its own floor and the floors below.
const FLOORS = ['api/types', 'lib', 'api', 'hooks', 'components', 'screens', 'Routen, Rahmen, Start'];

// Where a source path stands: its floor and, inside screens/, its screen.
// The route table (screens/routes.tsx), the frame and the start-up compose
// the screens and stand above them, as do the page's entry (main.tsx) and
// the tests' set-up (test/).
function placeOf(path) {
  const parts = path.split('/');
  if (path.startsWith('api/types/')) return { floor: 0 };
  if (parts[0] === 'lib') return { floor: 1 };
  if (parts[0] === 'api') return { floor: 2 };
  if (parts[0] === 'hooks') return { floor: 3 };
  if (parts[0] === 'components') return { floor: 4 };
  if (parts[0] === 'screens') {
    if (parts.length === 2 || parts[1] === 'frame' || parts[1] === 'startup') return { floor: 6 };
    return { floor: 5, screen: parts[1] };
  }
  if (parts.length === 1 || parts[0] === 'test') return { floor: 6 };
  return null;
}

// React lives on the hooks floor: below it nothing holds state or effects.
const PACKAGE_FLOORS = { react: 3, 'react-dom': 3, '@testing-library/react': 3 };

function sourceFiles(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.(ts|tsx|mts)$/.test(name) ? [path] : [];
  });
}

function resolveImport(from, specifier) {
  const base = resolve(dirname(from), specifier);
  const candidates = [base, `${base}.ts`, `${base}.tsx`, join(base, 'index.ts'), join(base, 'index.tsx')];
  return candidates.find((c) => existsSync(c) && statSync(c).isFile()) ?? null;
}

const rel = (path) => relative(SRC, path).split(sep).join('/');
const problems = [];

for (const file of sourceFiles(SRC)) {
  const own = placeOf(rel(file));
  if (!own) {
    problems.push(`Datei außerhalb der Etagen: ${rel(file)}`);
    continue;
  }
  const text = readFileSync(file, 'utf8');
  const lineOf = (pos) => text.slice(0, pos).split('\n').length;
  for (const { fileName: specifier, pos } of ts.preProcessFile(text, true, true).importedFiles) {
    const where = `${rel(file)}:${lineOf(pos)}`;
    if (!specifier.startsWith('.')) {
      const floor = PACKAGE_FLOORS[specifier];
      if (floor !== undefined && floor > own.floor) {
        problems.push(`${where} (${FLOORS[own.floor]}) importiert eine höhere Etage: '${specifier}' (${FLOORS[floor]})`);
      }
      continue;
    }
    const target = resolveImport(file, specifier);
    if (!target) {
      problems.push(`${where} importiert, was es nicht gibt: '${specifier}'`);
      continue;
    }
    const theirs = placeOf(rel(target));
    if (!theirs) {
      problems.push(`${where} importiert von außerhalb der Etagen: '${specifier}'`);
    } else if (theirs.floor > own.floor) {
      problems.push(`${where} (${FLOORS[own.floor]}) importiert eine höhere Etage: '${specifier}' (${FLOORS[theirs.floor]})`);
    } else if (own.screen && theirs.screen && own.screen !== theirs.screen) {
      problems.push(`${where} (Bildschirm ${own.screen}) importiert einen anderen Bildschirm: '${specifier}' (${theirs.screen})`);
    }
  }
}

if (problems.length > 0) {
  for (const p of problems) console.error(p);
  console.error(`${problems.length} ${problems.length === 1 ? 'Verstoß' : 'Verstöße'} gegen die Etagen (desktop/ui/src/README.md).`);
  process.exit(1);
}
console.log('Etagen der Oberfläche in Ordnung: jeder Import führt nach unten, kein Bildschirm importiert einen anderen.');
