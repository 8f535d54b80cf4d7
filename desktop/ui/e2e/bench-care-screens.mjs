// Render time of the home visits, calendar (month view) and communication
// screens with 1,000 items in their main list each, in headless Chromium
// against care service A of two-orgs.mjs (home visits and threads need a
// practice): from navigation start to the first frame painted after the list
// holds all 1,000 items, as the median of fresh loads, beside a blank page
// from the same static server measured the same way in the same run.
//   KERNHALLE_BIN=... TEST_RELAY_BIN=... node e2e/bench-care-screens.mjs <dist> [runs]
import { launchChromium, PAGE_ORIGIN, serveDist } from './support.mjs';
import { start } from './two-orgs.mjs';

const dist = process.argv[2] || new URL('../dist', import.meta.url).pathname;
const runs = Number(process.argv[3] || 10);
const ITEMS = 1000;
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function expectOk(reply, what) {
  const r = await reply;
  if (r.status !== 200) throw new Error(`${what}: ${r.status} ${JSON.stringify(r.body)}`);
  return r.body;
}

// A few requests at a time: the server handles them in parallel, the relay
// queue fills without one burst of a thousand connections.
async function inBatches(count, make, width = 16) {
  for (let i = 0; i < count; i += width) {
    await Promise.all(Array.from({ length: Math.min(width, count - i) }, (_, k) => make(i + k)));
  }
}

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
  { label: '/besuche', path: '/besuche', ready: 'visits' },
  { label: '/kalender (Monat)', path: '/kalender', ready: 'month' },
  { label: '/kommunikation', path: '/kommunikation', ready: 'threads' },
];

// Runs in the page before its own scripts: once the condition holds in a
// frame, the time is taken in a task after that frame, so after its paint.
function probe({ ready, items }) {
  const count = {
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
  const tick = () => {
    if (count() >= items) requestAnimationFrame(() => setTimeout(() => (window.__rendered = performance.now())));
    else requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}

async function load(browser, fx, screen) {
  const context = await browser.newContext({ locale: 'de-DE', timezoneId: 'Europe/Berlin' });
  try {
    await context.addInitScript(({ u, t }) => {
      localStorage.setItem('serverUrl', u);
      localStorage.setItem('token', t);
    }, { u: fx.a.server.base, t: fx.a.token });
    await context.addInitScript(probe, { ready: screen.ready, items: ITEMS });
    const page = await context.newPage();
    page.on('pageerror', (e) => console.error('page error:', e));
    await page.goto(screen.path ? `${PAGE_ORIGIN}/#${screen.path}` : `${PAGE_ORIGIN}/blank.html`);
    const handle = await page.waitForFunction(() => window.__rendered, null, { timeout: 60_000 });
    return await handle.jsonValue();
  } finally {
    await context.close();
  }
}

const statics = await serveDist(dist);
const browser = await launchChromium();
const fx = await start();
try {
  const t = performance.now();
  await seed(fx);
  console.log(`seeded:                   ${ITEMS} visits, ${ITEMS} appointments in this month, ${ITEMS} threads (${((performance.now() - t) / 1000).toFixed(1)} s)`);
  for (const s of SCREENS) await load(browser, fx, s); // warm the server's TLS and the browser once
  const figures = new Map(SCREENS.map((s) => [s, []]));
  // Interleaved, so a slow moment of the machine hits every figure alike.
  for (let i = 0; i < runs; i++) for (const s of SCREENS) figures.get(s).push(await load(browser, fx, s));
  const blank = median(figures.get(SCREENS[0]));
  console.log(`runs per figure:          ${runs}  (navigation start to the painted list of ${ITEMS} items, median)`);
  for (const s of SCREENS) {
    const m = median(figures.get(s));
    const ratio = s.path ? `  ${(m / blank).toFixed(2)}x blank  (target <= 10x)` : '';
    console.log(`${(s.label + ':').padEnd(26)}${m.toFixed(1).padStart(7)} ms${ratio}`);
  }
} finally {
  await browser.close();
  statics.close();
  await fx.stop();
}
