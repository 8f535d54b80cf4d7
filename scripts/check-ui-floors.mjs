#!/usr/bin/env node
// Checks that every import of the web interface's sources runs down the floors
// named in desktop/ui/src/README.md, that no screen imports another, and that
// a screen's parts (its .tsx files) take only types from the API client, their
// calls going through the screen's hooks; names each file, line and import
// that breaks it. Reads static imports,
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

// Each package the page uses, at the lowest floor that may import it. React
// lives on the hooks floor: below it nothing holds state, effects or JSX. The
// icons are drawn by components; the PDF writer stands beside its API group.
// A package missing here is named, so that a new one is given its floor.
const PACKAGE_FLOORS = {
  react: 3,
  'react-dom': 3,
  '@testing-library/react': 3,
  'lucide-react': 4,
  jspdf: 2,
  'jspdf-autotable': 2,
  'virtual:pdf-fonts': 2,
};
// What a test file or the tests' set-up may import besides: the test runner,
// the type checker, Node's own modules and Tailwind's colours, against which
// the palette's contrast is checked (never part of the page).
const TEST_PACKAGES = new Set(['vitest', 'typescript', 'tailwindcss']);
const isTestFile = (path) => /(^test\/|\.test\.tsx?$)/.test(path);

// 'react-dom/client' belongs to 'react-dom', '@scope/name/x' to '@scope/name'.
function packageOf(specifier) {
  const parts = specifier.split('/');
  return specifier.startsWith('@') ? parts.slice(0, 2).join('/') : parts[0];
}

// The line of the first JSX element of a .tsx file, or null.
function firstJsxLine(path, text) {
  const source = ts.createSourceFile(path, text, ts.ScriptTarget.Latest, true, ts.ScriptKind.TSX);
  const isJsx = (node) => ts.isJsxElement(node) || ts.isJsxSelfClosingElement(node) || ts.isJsxFragment(node);
  const find = (node) => (isJsx(node) ? node : ts.forEachChild(node, find));
  const found = ts.forEachChild(source, find);
  return found ? source.getLineAndCharacterOfPosition(found.getStart(source)).line + 1 : null;
}

// The positions of the module names that a file imports or re-exports as
// types only (`import type`, or every name marked `type`); any other import,
// a bare one or import() included, brings values.
function typeOnlyImports(path, text) {
  const source = ts.createSourceFile(path, text, ts.ScriptTarget.Latest, true, ts.ScriptKind.TSX);
  const onlyTypes = (elements) => elements.length > 0 && elements.every((e) => e.isTypeOnly);
  const positions = new Set();
  for (const node of source.statements) {
    let typesOnly = false;
    if (ts.isImportDeclaration(node) && node.importClause) {
      const { isTypeOnly, name, namedBindings } = node.importClause;
      typesOnly = isTypeOnly || (!name && !!namedBindings && ts.isNamedImports(namedBindings) && onlyTypes(namedBindings.elements));
    } else if (ts.isExportDeclaration(node) && node.moduleSpecifier) {
      typesOnly = node.isTypeOnly || (!!node.exportClause && ts.isNamedExports(node.exportClause) && onlyTypes(node.exportClause.elements));
    }
    if (typesOnly) positions.add(node.moduleSpecifier.getStart(source));
  }
  return positions;
}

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
  // JSX needs React in scope without an import statement naming it.
  const jsxLine = own.floor < PACKAGE_FLOORS.react && file.endsWith('.tsx') ? firstJsxLine(file, text) : null;
  if (jsxLine !== null) {
    problems.push(`${rel(file)}:${jsxLine} (${FLOORS[own.floor]}) enthält JSX, das React braucht (${FLOORS[PACKAGE_FLOORS.react]})`);
  }
  // A screen's part shows what its hook holds and calls.
  const isScreenPart = own.floor >= 5 && file.endsWith('.tsx') && !isTestFile(rel(file));
  const typesOnly = isScreenPart ? typeOnlyImports(file, text) : new Set();
  for (const { fileName: specifier, pos } of ts.preProcessFile(text, true, true).importedFiles) {
    const where = `${rel(file)}:${lineOf(pos)}`;
    if (!specifier.startsWith('.')) {
      const name = packageOf(specifier);
      const floor = PACKAGE_FLOORS[name];
      if (floor === undefined) {
        if (!(isTestFile(rel(file)) && (TEST_PACKAGES.has(name) || name.startsWith('node:')))) {
          problems.push(`${where} importiert ein Paket ohne Etage: '${specifier}' (in PACKAGE_FLOORS eintragen)`);
        }
      } else if (floor > own.floor) {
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
    } else if (isScreenPart && theirs.floor === 2 && !typesOnly.has(pos)) {
      problems.push(`${where} importiert aus der API mehr als Typen: '${specifier}' (Aufrufe gehören in den use….ts-Hook des Bildschirms)`);
    }
  }
}

if (problems.length > 0) {
  for (const p of problems) console.error(p);
  console.error(`${problems.length} ${problems.length === 1 ? 'Verstoß' : 'Verstöße'} gegen die Etagen (desktop/ui/src/README.md).`);
  process.exit(1);
}
console.log('Etagen der Oberfläche in Ordnung: jeder Import führt nach unten, kein Bildschirm importiert einen anderen, Bildschirmteile nehmen aus der API nur Typen.');
