// A care service grown from 100 to 10,000 patients (requests for four in
// five of them), opened in headless Chromium with this code and with the code
// before it in the same run, interleaved: for each size, the time from
// navigation start to the first painted frame of Heute (its tiles),
// Einstellungen (its data-protection list), the patients screen and the inbox
// in a fresh page, and the same screens opened from the sidebar of a page
// already open ("(Seite)"), the inbox's "Wartet auf Praxis" opened there, the
// time from "Exportieren" of the first patient to the written PDF (two runs,
// no warming one), and the bytes an idle inbox receives from the server in a
// minute (measured over six of its polls after the first answers, and
// scaled) with the time the page's thread works in that minute. Both servers
// open a copy of one data folder that `bench_office_seed` wrote for the size.
//   KERNHALLE_BIN=... BEFORE_KERNHALLE_BIN=... OFFICE_SEED_BIN=... \
//     node e2e/bench-large-office.mjs <dist> <dist before> [runs]
import { execFileSync } from 'node:child_process';
import { cpSync } from 'node:fs';
import { join } from 'node:path';
import { expectOk, median, paintedLoad } from './bench-support.mjs';
import { testShell } from './orders-support.mjs';
import { Kernhalle, freePort, launchChromium, openPage, serveDist, tempDir } from './support.mjs';

const dist = process.argv[2];
const distBefore = process.argv[3];
const runs = Number(process.argv[4] || 5);
// OFFICE_SIZES="10000" measures one size alone.
const SIZES = (process.env.OFFICE_SIZES || '100,10000').split(',').map(Number);
const EMAIL = 'chefin@pflege.example';
const CODES = [
  { label: 'vorher', bin: process.env.BEFORE_KERNHALLE_BIN, dist: distBefore },
  { label: 'jetzt', bin: process.env.KERNHALLE_BIN, dist },
];

const SCREENS = [
  { label: 'Heute', path: '/', ready: 'dashboard' },
  { label: 'Einstellungen', path: '/einstellungen', ready: 'settings' },
  { label: 'Patienten', path: '/versorgung', ready: 'patients' },
  { label: 'Inbox', path: '/anfragen', ready: 'inbox' },
];

// Runs in the page: 1 once the screen shows its list.
function counter({ ready }) {
  return {
    // Its tiles stand once its lists are in.
    dashboard: () => [...document.querySelectorAll('main div')].filter((e) => e.childElementCount === 0 && e.textContent === 'Offene Bestellungen').length,
    settings: () => document.querySelectorAll('[data-testid="data-protection-list"] > li').length,
    patients: () => document.querySelectorAll('[data-testid="care-group"]').length,
    inbox: () => (document.querySelector('section[aria-label="Wartet auf Praxis"]') ? 1 : 0),
  }[ready];
}

async function startServer(code, seeded) {
  const dir = tempDir(`bench-office-${code.label}-`);
  cpSync(seeded, join(dir, 'orgdata'), { recursive: true });
  process.env.KERNHALLE_BIN = code.bin;
  const server = await new Kernhalle({ port: await freePort(), dataDir: join(dir, 'orgdata') }).start();
  const password = code.password;
  const login = await expectOk(server.call('POST', '/login', { email: EMAIL, password }), 'POST /login');
  return { server, token: login.token };
}

// From "Exportieren" of the first row to the PDF written through the shell.
async function exportTime(browser, org) {
  const shell = testShell();
  const page = await openPage(browser, org.server, { path: '/einstellungen', token: org.token, prepare: shell.prepare });
  try {
    const button = page.getByTestId('data-protection-list').getByRole('button', { name: 'Exportieren' }).first();
    await button.waitFor({ timeout: 600_000 });
    const started = performance.now();
    // A page drawing every row may take long before it takes a click.
    await button.click({ timeout: 600_000 });
    while (shell.record.writes.length === 0) await new Promise((r) => setTimeout(r, 10));
    return performance.now() - started;
  } finally {
    await page.context().close();
  }
}

// The screens opened from the sidebar of a page already open (at the
// automations), as a person goes from screen to screen: from the change of
// address to the painted frame that shows the screen's list; the median of
// `runs` openings after one that loads the screen's code. The page's own
// code stays the one it was loaded with, so one code is measured at a time.
async function openedInPage(browser, org) {
  const page = await openPage(browser, org.server, { path: '/automationen', token: org.token });
  try {
    await page.waitForFunction(() => window.__apiCallTimes.some((c) => c.url.endsWith('/patients-all')), null, { timeout: 120_000 });
    const open = (screen) =>
      page.evaluate(
        ({ path, ready, counterText }) =>
          new Promise((done) => {
            const count = new Function(`return (${counterText})`)()({ ready });
            const started = performance.now();
            window.location.hash = path;
            const tick = () => (count() >= 1 ? requestAnimationFrame(() => setTimeout(() => done(performance.now() - started))) : requestAnimationFrame(tick));
            requestAnimationFrame(tick);
          }),
        { ...screen, counterText: String(counter) },
      );
    const leave = async () => {
      await page.evaluate(() => (window.location.hash = '/automationen'));
      await page.getByRole('heading', { name: 'Automationen', level: 1 }).waitFor();
    };
    const figures = [];
    for (const screen of SCREENS) {
      await open(screen);
      await leave();
      const times = [];
      for (let i = 0; i < runs; i++) {
        times.push(await open(screen));
        await leave();
      }
      figures.push(median(times));
    }
    return figures;
  } finally {
    await page.context().close();
  }
}

// The inbox's "Wartet auf Praxis" opened in a page already open, once the
// frame's lists are asked for: from the click to the painted frame with its
// first row; the median of `runs` openings after one, each closed again.
async function groupOpened(browser, org) {
  const page = await openPage(browser, org.server, { path: '/anfragen', token: org.token });
  try {
    await page.waitForFunction(() => window.__apiCallTimes.some((c) => c.url.endsWith('/patients-all')), null, { timeout: 120_000 });
    const group = page.locator('section[aria-label="Wartet auf Praxis"]');
    await group.waitFor({ timeout: 120_000 });
    const toggle = (open) =>
      group.evaluate(
        (section, open) =>
          new Promise((done) => {
            const started = performance.now();
            section.querySelector('button[aria-expanded]').click();
            const tick = () =>
              !!section.querySelector('li') === open ? requestAnimationFrame(() => setTimeout(() => done(performance.now() - started))) : requestAnimationFrame(tick);
            requestAnimationFrame(tick);
          }),
        open,
      );
    const times = [];
    for (let i = 0; i <= runs; i++) {
      times.push(await toggle(true));
      await toggle(false);
    }
    return median(times.slice(1));
  } finally {
    await page.context().close();
  }
}

// What an idle inbox receives from the server in a minute, headers included,
// and how long the page's thread works in that minute.
async function idleInbox(browser, org) {
  const page = await openPage(browser, org.server, { path: '/anfragen', token: org.token });
  try {
    await page.locator('section[aria-label="Wartet auf Praxis"]').waitFor({ timeout: 120_000 });
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Network.enable');
    await cdp.send('Performance.enable');
    const taskSeconds = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
    const ours = new Set();
    let bytes = 0;
    cdp.on('Network.requestWillBeSent', (e) => e.request.url.startsWith(org.server.base) && ours.add(e.requestId));
    cdp.on('Network.loadingFinished', (e) => ours.has(e.requestId) && (bytes += e.encodedDataLength));
    // Past the first answers, which the page has not kept yet.
    const opened = await page.evaluate(() => Date.now());
    await page.waitForFunction((t) => window.__apiCallTimes.filter((c) => c.at >= t && /\/requests$/.test(c.url)).length >= 2, opened, { timeout: 120_000 });
    const start = await page.evaluate(() => Date.now());
    const busyBefore = await taskSeconds();
    bytes = 0;
    await page.waitForFunction((t) => window.__apiCallTimes.filter((c) => c.at >= t && /\/requests$/.test(c.url)).length >= 7, start, {
      timeout: 300_000,
      polling: 100,
    });
    const end = await page.evaluate(() => Date.now());
    const busy = (await taskSeconds()) - busyBefore;
    return { bytes: (bytes * 60_000) / (end - start), busyMs: (busy * 1000 * 60_000) / (end - start) };
  } finally {
    await page.context().close();
  }
}

const browser = await launchChromium();
const statics = await serveDist(dist);
try {
  for (const size of SIZES) {
    const seeded = join(tempDir('bench-office-seed-'), 'orgdata');
    const t = performance.now();
    const password = execFileSync(process.env.OFFICE_SEED_BIN, [seeded, EMAIL, String(size)], { encoding: 'utf8' }).trim();
    console.log(`${size} patients seeded in ${((performance.now() - t) / 1000).toFixed(1)} s`);
    const orgs = [];
    for (const code of CODES) orgs.push(await startServer({ ...code, password }, seeded));
    try {
      const measure = async (k, what) => {
        await serveDist(CODES[k].dist);
        return what(orgs[k]);
      };
      const rows = [];
      for (const screen of SCREENS) {
        const load = (org) => paintedLoad(browser, org, { path: screen.path, counter, arg: { ready: screen.ready, items: 1 } });
        rows.push([screen.label, load]);
      }
      // An export needs a page of its own with the whole list loaded: fewer runs.
      rows.push(['Exportieren', (org) => exportTime(browser, org), Math.min(runs, 2)]);
      for (const [label, what, times = runs] of rows) {
        const figures = CODES.map(() => []);
        if (times === runs) for (let k = 0; k < CODES.length; k++) await measure(k, what);
        for (let i = 0; i < times; i++) for (let k = 0; k < CODES.length; k++) figures[k].push(await measure(k, what));
        const [before, now] = figures.map(median);
        console.log(`${size} patients  ${label.padEnd(14)} vorher ${before.toFixed(0).padStart(7)} ms   jetzt ${now.toFixed(0).padStart(7)} ms`);
      }
      const inPage = [];
      for (let k = 0; k < CODES.length; k++) inPage.push(await measure(k, (org) => openedInPage(browser, org)));
      for (const [i, screen] of SCREENS.entries())
        console.log(
          `${size} patients  ${(screen.label + ' (Seite)').padEnd(14)} vorher ${inPage[0][i].toFixed(0).padStart(7)} ms   jetzt ${inPage[1][i].toFixed(0).padStart(7)} ms`,
        );
      const opened = [];
      for (let k = 0; k < CODES.length; k++) opened.push(await measure(k, (org) => groupOpened(browser, org)));
      console.log(`${size} patients  ${'Wartet auf Praxis geöffnet'.padEnd(14)} vorher ${opened[0].toFixed(0).padStart(7)} ms   jetzt ${opened[1].toFixed(0).padStart(7)} ms`);
      for (let k = 0; k < CODES.length; k++) {
        const perMinute = await measure(k, (org) => idleInbox(browser, org));
        console.log(
          `${size} patients  idle inbox     ${CODES[k].label.padEnd(6)} ${(perMinute.bytes / 1024).toFixed(1).padStart(9)} KiB a minute, ${perMinute.busyMs.toFixed(0).padStart(5)} ms of the page's thread`,
        );
      }
    } finally {
      for (const org of orgs) await org.server.stop();
    }
  }
} finally {
  statics.close();
  await browser.close();
}
