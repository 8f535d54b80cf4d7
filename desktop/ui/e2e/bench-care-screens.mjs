// Render time of the home visits, calendar (month view) and communication
// screens with 1,000 items in their main list each, in headless Chromium
// against care service A of two-orgs.mjs (home visits and threads need a
// practice): from navigation start to the first frame painted after the list
// holds all 1,000 items (the visits and threads: their first page, 50), as
// the median of fresh loads, beside a blank page
// from the same static server measured the same way in the same run.
//   KERNHALLE_BIN=... TEST_RELAY_BIN=... node e2e/bench-care-screens.mjs <dist> [runs]
import { benchArgs, expectOk, inBatches, interleavedMedians, paintedLoad } from './bench-support.mjs';
import { startWithBrowser } from './two-orgs.mjs';

const { dist, runs } = benchArgs(10);
const ITEMS = 1000;
// The visits and the threads are drawn a page at a time.
const PAGE_SIZE = 50;

async function seed(fx) {
  const a = fx.a;
  await inBatches(ITEMS, (i) => {
    const p = fx.patients[i % fx.patients.length];
    return expectOk(
      a.call('POST', '/hausbesuche', {
        partner_id: a.partnerId, patient_first_name: p.first_name, patient_last_name: p.last_name, patient_dob: p.dob,
        grund: 'kontrolle', prioritaet: 'routine', zeitraum_typ: 'diese_woche', hinweise: `Besuch ${i + 1}`,
      }),
      'POST /hausbesuche',
    );
  });
  // All in the current month of the organisation's calendar (TZ=Europe/Berlin).
  const now = new Date();
  const days = new Date(now.getFullYear(), now.getMonth() + 1, 0).getDate();
  await inBatches(ITEMS, (i) => {
    const startAt = new Date(now.getFullYear(), now.getMonth(), 1 + (i % days), 7 + (i % 11), (i % 4) * 15);
    return expectOk(
      a.call('POST', '/kalender/termine', {
        titel: `Termin ${i + 1}`, kategorie: 'allgemein', farbe: '#64748b',
        start: startAt.toISOString(), ende: new Date(startAt.getTime() + 30 * 60_000).toISOString(),
      }),
      'POST /kalender/termine',
    );
  });
  await inBatches(ITEMS, (i) =>
    expectOk(a.call('POST', '/kommunikation/threads', { partner_id: a.partnerId, titel: `Rückfrage ${i + 1}`, text: 'Bitte um Rückmeldung.' }), 'POST /kommunikation/threads'),
  );
}

// What "rendered" means per page, checked in the page on every frame.
const SCREENS = [
  { label: 'blank page', path: null, ready: 'blank' },
  { label: '/besuche', path: '/besuche', ready: 'visits', items: PAGE_SIZE },
  { label: '/kalender (Monat)', path: '/kalender', ready: 'month' },
  { label: '/kommunikation', path: '/kommunikation', ready: 'threads', items: PAGE_SIZE },
];

// Runs in the page: what must reach `items` for the screen to count as rendered.
function counter({ ready, items }) {
  return {
    blank: () => (document.getElementById('ready') ? items : 0),
    visits: () => document.querySelectorAll('[data-testid="visit-list"] > li').length,
    threads: () => document.querySelectorAll('[data-testid="thread-list"] > li').length,
    // Three chips per day, the rest as "+n mehr".
    month: () => {
      let n = 0;
      for (const cell of document.querySelectorAll('[data-testid="month"] [data-day]')) {
        n += cell.querySelectorAll('[data-testid="event"]').length;
        const more = /\+(\d+) mehr/.exec(cell.textContent || '');
        if (more) n += Number(more[1]);
      }
      return n;
    },
  }[ready];
}

const load = (browser, fx, screen) =>
  paintedLoad(browser, fx.a, { path: screen.path, counter, arg: { ready: screen.ready, items: screen.items ?? ITEMS } });

const { browser, fx, stop } = await startWithBrowser(dist);
try {
  const t = performance.now();
  await seed(fx);
  console.log(`seeded:                   ${ITEMS} visits, ${ITEMS} appointments in this month, ${ITEMS} threads (${((performance.now() - t) / 1000).toFixed(1)} s)`);
  const medians = await interleavedMedians(SCREENS, runs, (s) => load(browser, fx, s));
  const blank = medians[0];
  console.log(`runs per figure:          ${runs}  (navigation start to the painted list, median)`);
  for (const [k, s] of SCREENS.entries()) {
    const m = medians[k];
    const ratio = s.path ? `  ${(m / blank).toFixed(2)}x blank  (target <= 10x)` : '';
    console.log(`${(s.label + ':').padEnd(26)}${m.toFixed(1).padStart(7)} ms${ratio}`);
  }
} finally {
  await stop();
}
