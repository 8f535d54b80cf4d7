// Render time of the partners, organisation and automations screens in
// headless Chromium against care service A of two-orgs.mjs, seeded with
// 1,000 partners, 200 users and 1,000 automations: from navigation start to
// the first frame painted after the screen's main list holds all its rows
// (the automations: their first page, 50), as the median of fresh loads, beside a blank page from the same static
// server measured the same way in the same run.
//   KERNHALLE_BIN=... TEST_RELAY_BIN=... node e2e/bench-admin-screens.mjs <dist> [runs]
import { benchArgs, expectOk, inBatches, interleavedMedians, paintedLoad, publicHex } from './bench-support.mjs';
import { startWithBrowser } from './two-orgs.mjs';

const { dist, runs } = benchArgs(10);
const PARTNERS = 1000;
const USERS = 200;
const AUTOMATIONS = 1000;
// The automations are drawn a page at a time.
const PAGE_SIZE = 50;

async function seed(fx) {
  const a = fx.a;
  await inBatches(PARTNERS - 1, (i) =>
    expectOk(
      a.call('POST', '/partners', { name: `Praxis ${String(i + 1).padStart(4, '0')}`, org_type: 'praxis', x25519_hex: publicHex('x25519'), ed25519_hex: publicHex('ed25519') }),
      'POST /partners',
    ),
  );
  await inBatches(USERS - 1, (i) =>
    expectOk(
      a.call('POST', '/users', { email: `kraft${i + 1}@sonnenschein.example`, display_name: `Pflegekraft ${i + 1}`, role: i % 5 ? 'pflegefachkraft' : 'pdl', password: 'bench-passwort-1' }),
      'POST /users',
    ),
  );
  const anna = fx.patients[0];
  await inBatches(AUTOMATIONS, (i) =>
    expectOk(
      a.call('POST', '/automations', {
        patient_first_name: anna.first_name, patient_last_name: anna.last_name, patient_dob: anna.dob, patient_remote_ref: anna.remote_ref,
        partner_id: a.partnerId, name: `Automation ${i + 1}`, items_json: '[{"art":"other","beschreibung":"Pflaster"}]',
        intervall_tage: 7 + (i % 30), sicherheitsmodus: i % 2 ? 'vollautomatisch' : 'freigabe_erforderlich',
      }),
      'POST /automations',
    ),
  );
}

const SCREENS = [
  { label: 'blank page', path: null, ready: 'blank', items: 1 },
  // The frame and a screen without a list: what every screen pays first.
  { label: '/einstellungen', path: '/einstellungen', ready: 'about', items: 1 },
  { label: '/partner', path: '/partner', ready: 'partners', items: PARTNERS },
  { label: '/organisation', path: '/organisation', ready: 'users', items: USERS },
  { label: '/automationen', path: '/automationen', ready: 'automations', items: PAGE_SIZE },
];

// Runs in the page: what must reach `items` for the screen to count as rendered.
function counter({ ready, items }) {
  return {
    blank: () => (document.getElementById('ready') ? items : 0),
    about: () => (document.body.textContent.includes('Veltrano Pflegedienst') ? items : 0),
    partners: () => document.querySelectorAll('[data-testid="partner-cards"] > article').length,
    users: () => document.querySelectorAll('[data-testid="staff-overview"] article').length,
    automations: () => document.querySelectorAll('[data-testid="automation-list"] > [role="rowgroup"]:last-child > [role="row"]').length,
  }[ready];
}

const load = (browser, fx, screen) =>
  paintedLoad(browser, fx.a, { path: screen.path, counter, arg: { ready: screen.ready, items: screen.items } });

const { browser, fx, stop } = await startWithBrowser(dist);
try {
  const t = performance.now();
  await seed(fx);
  console.log(`seeded:                   ${PARTNERS} partners, ${USERS} users, ${AUTOMATIONS} automations (${((performance.now() - t) / 1000).toFixed(1)} s)`);
  // The server's share: each screen's list calls from here, one after the other.
  for (const [label, paths] of [
    ['/partner', ['/partners', '/partner-request-limits']],
    ['/organisation', ['/users', '/partners', '/patients/responsibilities']],
    ['/automationen', ['/automations', '/partners']],
  ]) {
    const t0 = performance.now();
    for (const path of paths) await expectOk(fx.a.call('GET', path), path);
    console.log(`server, ${(label + ':').padEnd(17)}${(performance.now() - t0).toFixed(1).padStart(7)} ms  (${paths.join(', ')})`);
  }
  const partners = await expectOk(fx.a.call('GET', '/partners'), '/partners');
  const t1 = performance.now();
  await inBatches(partners.length, (i) => expectOk(fx.a.call('GET', `/partners/${partners[i].id}/assignments`), 'assignments'), 6);
  console.log(`server, assignments:     ${(performance.now() - t1).toFixed(1).padStart(7)} ms  (${partners.length} calls, 6 at a time)`);
  const medians = await interleavedMedians(SCREENS, runs, (s) => load(browser, fx, s));
  const blank = medians[0];
  console.log(`runs per figure:          ${runs}  (navigation start to the painted main list, median)`);
  for (const [k, s] of SCREENS.entries()) {
    const m = medians[k];
    const ratio = s.path ? `  ${(m / blank).toFixed(2)}x blank  (target <= 10x)` : '';
    console.log(`${(s.label + ' (' + s.items + '):').padEnd(26)}${m.toFixed(1).padStart(7)} ms${ratio}`);
  }
} finally {
  await stop();
}
