// The interface's floor check against small source trees: it passes a tree
// whose imports run down, and names file, line and import of each that reaches
// up a floor or into another screen, however the import is written, of JSX
// below the hooks, of a package that no floor is given, and of a screen's part
// that takes more than types from the API.
//   node --test scripts/check-ui-floors.test.mjs
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const CHECK = join(dirname(fileURLToPath(import.meta.url)), 'check-ui-floors.mjs');
const work = mkdtempSync(join(tmpdir(), 'ui-floors-'));
after(() => rmSync(work, { recursive: true, force: true }));

// A tree every import of which runs down; `extra` adds or replaces files.
function tree(name, extra = {}) {
  const files = {
    'main.tsx': "import './screens/startup/opening';\nimport { App } from './screens/startup/App';\n",
    'screens/startup/opening.ts': "import { ROUTES } from '../routes';\nexport const first = ROUTES[0];\n",
    'screens/startup/App.tsx': "import { InboxScreen } from '../inbox/InboxScreen';\nexport const App = InboxScreen;\n",
    'screens/routes.tsx': "export const ROUTES = [() => import('./inbox/InboxScreen')];\n",
    'screens/inbox/InboxScreen.tsx':
      "import { useResource } from '../../hooks/useResource';\nimport { inboxRule } from './inboxRules';\nexport const InboxScreen = () => [useResource, inboxRule];\n",
    'screens/inbox/inboxRules.ts': "import { labelOf } from '../../lib/labels';\nexport const inboxRule = labelOf;\n",
    'components/Badge.tsx': "import { useState } from 'react';\nimport { labelOf } from '../lib/labels';\nexport const Badge = [useState, labelOf];\n",
    'hooks/useResource.ts': "import { useState } from 'react';\nimport { apiClient } from '../api/client';\nexport const useResource = [useState, apiClient];\n",
    'api/client.ts': "import type { Reply } from './types';\nimport { formatDate } from '../lib/format';\nexport const apiClient = formatDate as unknown as Reply;\n",
    'api/types/index.ts': 'export type Reply = string;\n',
    'lib/format.ts': "// import { apiClient } from '../api/client';\nexport const formatDate = \"import('../screens/routes')\";\n",
    'lib/labels.ts': "export * from './format';\nexport const labelOf = 1;\n",
    'lib/labels.test.ts': "import { readFileSync } from 'node:fs';\nimport { expect } from 'vitest';\nexport const t = [readFileSync, expect];\n",
    'components/Icon.tsx': "import { Clock } from 'lucide-react';\nimport { createPortal } from 'react-dom/client';\nexport const Icon = () => <Clock ref={createPortal} />;\n",
    'hooks/useHint.tsx': "export const useHint = () => <span />;\n",
    'test/setup.ts': "import { afterEach } from 'vitest';\nexport const setup = afterEach;\n",
    'screens/inbox/useInbox.ts': "import { apiClient } from '../../api/client';\nexport const useInbox = () => apiClient;\n",
    'screens/inbox/InboxRow.tsx':
      "import type { Reply } from '../../api/types';\nimport { type apiClient } from '../../api/client';\nexport type { Reply as Shown } from '../../api/types';\nimport { useInbox } from './useInbox';\nexport const InboxRow = (r: Reply, c: typeof apiClient) => [r, c, useInbox];\n",
    'screens/inbox/InboxRow.test.tsx': "import { apiClient } from '../../api/client';\nexport const t = apiClient;\n",
    ...extra,
  };
  const root = join(work, name);
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), text);
  }
  return root;
}

function check(root) {
  const run = spawnSync(process.execPath, [CHECK, root], { encoding: 'utf8' });
  return { status: run.status, out: run.stdout, err: run.stderr };
}

test('a tree whose imports run down passes, comments and strings that look like imports included', () => {
  const { status, out, err } = check(tree('clean'));
  assert.equal(err, '');
  assert.equal(status, 0);
  assert.match(out, /Etagen der Oberfläche in Ordnung/);
});

const FINDINGS = [
  [
    'a static import up a floor',
    { 'lib/labels.ts': "import { apiClient } from '../api/client';\nexport const labelOf = apiClient;\n" },
    "lib/labels.ts:1 (lib) importiert eine höhere Etage: '../api/client' (api)",
  ],
  [
    'a re-export from a screen',
    { 'components/Badge.tsx': "export { inboxRule } from '../screens/inbox/inboxRules';\n" },
    "components/Badge.tsx:1 (components) importiert eine höhere Etage: '../screens/inbox/inboxRules' (screens)",
  ],
  [
    'a dynamic import of the route table',
    { 'screens/inbox/inboxRules.ts': "export const inboxRule = 1;\n\nexport const later = () => import('../routes');\n" },
    "screens/inbox/inboxRules.ts:3 (screens) importiert eine höhere Etage: '../routes' (Routen, Rahmen, Start)",
  ],
  [
    'a type import of the API from lib',
    { 'lib/format.ts': "import type { apiClient } from '../api/client';\nexport const formatDate = '' as unknown as typeof apiClient;\n" },
    "lib/format.ts:1 (lib) importiert eine höhere Etage: '../api/client' (api)",
  ],
  [
    'one screen importing another',
    { 'screens/archive/ArchiveScreen.tsx': "import { inboxRule } from '../inbox/inboxRules';\nexport const ArchiveScreen = inboxRule;\n" },
    "screens/archive/ArchiveScreen.tsx:1 (Bildschirm archive) importiert einen anderen Bildschirm: '../inbox/inboxRules' (inbox)",
  ],
  [
    'React below the hooks',
    { 'lib/format.ts': "import { useState } from 'react';\nexport const formatDate = useState;\n" },
    "lib/format.ts:1 (lib) importiert eine höhere Etage: 'react' (hooks)",
  ],
  [
    'JSX in lib, where React is not imported',
    { 'lib/hint.tsx': "export const hint = (text: string) => <span>{text}</span>;\n" },
    'lib/hint.tsx:1 (lib) enthält JSX, das React braucht (hooks)',
  ],
  [
    'icons in lib',
    { 'lib/format.ts': "import { Clock } from 'lucide-react';\nexport const formatDate = Clock;\n" },
    "lib/format.ts:1 (lib) importiert eine höhere Etage: 'lucide-react' (components)",
  ],
  [
    'a package no floor knows',
    { 'components/Badge.tsx': "import { clsx } from 'clsx';\nexport const Badge = clsx;\n" },
    "components/Badge.tsx:1 importiert ein Paket ohne Etage: 'clsx' (in PACKAGE_FLOORS eintragen)",
  ],
  [
    "Node's modules outside a test",
    { 'lib/format.ts': "import { readFileSync } from 'node:fs';\nexport const formatDate = readFileSync;\n" },
    "lib/format.ts:1 importiert ein Paket ohne Etage: 'node:fs' (in PACKAGE_FLOORS eintragen)",
  ],
  [
    "a value from the API in a screen's part",
    { 'screens/inbox/InboxRow.tsx': "import { type Reply, apiClient } from '../../api/client';\nexport const InboxRow = (r: Reply) => [r, apiClient];\n" },
    "screens/inbox/InboxRow.tsx:1 importiert aus der API mehr als Typen: '../../api/client' (Aufrufe gehören in den use….ts-Hook des Bildschirms)",
  ],
  [
    "the API loaded later by a part of the frame",
    { 'screens/frame/Shell.tsx': "export const Shell = async () => (await import('../../api/client')).apiClient;\n" },
    "screens/frame/Shell.tsx:1 importiert aus der API mehr als Typen: '../../api/client' (Aufrufe gehören in den use….ts-Hook des Bildschirms)",
  ],
  [
    'a file outside every floor',
    { 'helpers/extra.ts': 'export const x = 1;\n' },
    'Datei außerhalb der Etagen: helpers/extra.ts',
  ],
];

for (const [name, extra, finding] of FINDINGS) {
  test(`names ${name}`, () => {
    const { status, err } = check(tree(name.replace(/\W+/g, '-'), extra));
    assert.equal(status, 1);
    assert.deepEqual(err.trim().split('\n'), [finding, '1 Verstoß gegen die Etagen (desktop/ui/src/README.md).']);
  });
}
