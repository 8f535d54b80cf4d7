// Render time of the patients screen "/versorgung" with 1,000 patients, in
// headless Chromium against care service A of two-orgs.mjs, beside a blank
// page from the same static server measured the same way in the same run:
// - load: navigation start to the first frame painted after the panels sum up
//   all 1,000 patients (care status, chips and grouping worked out);
// - open: the click that opens the living group and its practice to the
//   first frame painted with its first page of patient cards (50).
// Medians of fresh loads.
//   KERNHALLE_BIN=... TEST_RELAY_BIN=... node e2e/bench-patients.mjs <dist> [runs]
import { benchArgs, expectOk, inBatches, median, paintedLoad } from './bench-support.mjs';
import { startWithBrowser } from './two-orgs.mjs';

const { dist, runs } = benchArgs(10);
const ITEMS = 1000;
// The rows an opened group draws at a time (src/lib/paging.ts).
const PAGE_SIZE = 50;

// 998 more in "WG Sonnenhof" beside the fixture's two there, all for the practice.
async function seed(fx) {
  const a = fx.a;
  await inBatches(ITEMS - 2, (i) =>
    expectOk(
      a.call('POST', '/patients', {
        wg_id: a.wgId, first_name: `Vorname${i}`, last_name: `Nachname${String(i).padStart(4, '0')}`,
        dob: `19${30 + (i % 60)}-0${1 + (i % 9)}-1${i % 10}`, assigned_partner_id: a.partnerId,
      }),
      'POST /patients',
    ),
  );
}

// Runs in the page: the patients the panels sum up (on the blank page, all).
function counter({ items }) {
  return () => {
    if (document.getElementById('ready')) return items;
    let n = 0;
    for (const chip of document.querySelectorAll('[data-testid="care-group"] > div:first-child span:not(:has(*))')) {
      const m = /^(\d+) Patient/.exec(chip.textContent || '');
      if (m) n += Number(m[1]);
    }
    return n;
  };
}

// The click that opens the living group's practice, to the first painted
// frame with its first page of patient cards.
async function openGroup(page) {
  await page.getByRole('button', { name: 'WG Sonnenhof' }).first().click();
  const sub = page.locator('[data-testid="care-subgroup"] button[aria-expanded]').first();
  await sub.waitFor();
  return page.evaluate(
    ({ items }) =>
      new Promise((done) => {
        const t0 = performance.now();
        const tick = () => {
          if (document.querySelectorAll('[data-testid="patient-card"]').length >= items) requestAnimationFrame(() => setTimeout(() => done(performance.now() - t0)));
          else requestAnimationFrame(tick);
        };
        document.querySelector('[data-testid="care-subgroup"] button[aria-expanded]').click();
        requestAnimationFrame(tick);
      }),
    { items: Math.min(ITEMS, PAGE_SIZE) },
  );
}

const load = (browser, fx, path, open) =>
  paintedLoad(browser, fx.a, {
    path,
    counter,
    arg: { items: ITEMS },
    then: async (page, loaded) => (open ? { loaded, opened: await openGroup(page) } : { loaded }),
  });

const { browser, fx, stop } = await startWithBrowser(dist);
try {
  const t = performance.now();
  await seed(fx);
  console.log(`seeded:                   ${ITEMS} patients in one WG (${((performance.now() - t) / 1000).toFixed(1)} s)`);
  await load(browser, fx, null, false);
  await load(browser, fx, '/versorgung', true);
  const blank = [];
  const loaded = [];
  const opened = [];
  for (let i = 0; i < runs; i++) {
    blank.push((await load(browser, fx, null, false)).loaded);
    const r = await load(browser, fx, '/versorgung', true);
    loaded.push(r.loaded);
    opened.push(r.opened);
  }
  const b = median(blank);
  const l = median(loaded);
  console.log(`runs per figure:          ${runs}  (median)`);
  console.log(`blank page:               ${b.toFixed(1).padStart(7)} ms`);
  console.log(`/versorgung loaded:       ${l.toFixed(1).padStart(7)} ms  ${(l / b).toFixed(2)}x blank  (target <= 10x)`);
  console.log(`/versorgung 1,000 cards:  ${median(opened).toFixed(1).padStart(7)} ms  from the click that opens the group`);
} finally {
  await stop();
}
