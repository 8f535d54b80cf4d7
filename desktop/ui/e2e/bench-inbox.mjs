// The inbox with 2,000 requests in 200 collective orders on one care service:
// the time from opening "/anfragen" to its groups shown, and the main-thread
// time of one silent 3-second reload, each beside a bare `fetch` and
// `JSON.parse` of the same list in the same page (the part no screen can
// save). Medians of several runs.
//   KERNHALLE_BIN=... node e2e/bench-inbox.mjs <dist> [runs]
import { benchArgs, median, publicHex } from './bench-support.mjs';
import { launchChromium, openPage, serveDist, setUpOrganisation, sleep, startKernhalle } from './support.mjs';

const { dist, runs } = benchArgs(15);
const REQUESTS = 2000;
const BATCHES = 200;

const server = await startKernhalle();
const { token } = await setUpOrganisation(server);
await server.call('POST', '/partners', { name: 'Praxis Benchmark', org_type: 'praxis', x25519_hex: publicHex('x25519'), ed25519_hex: publicHex('ed25519') }, token);
const partnerId = (await server.call('GET', '/partners', undefined, token)).body[0].id;

const patients = Array.from({ length: 40 }, (_, i) => ({ first: `Vorname${i}`, last: `Nachname${i}`, dob: `19${40 + (i % 50)}-01-15` }));
const types = ['prescription', 'dressing_materials', 'aids', 'follow_up', 'transport', 'other'];
let next = 0;
async function worker() {
  while (next < REQUESTS) {
    const i = next++;
    const p = patients[i % patients.length];
    const reply = await server.call(
      'POST',
      '/requests',
      {
        partner_id: partnerId,
        direction: 'outgoing',
        patient_first_name: p.first,
        patient_last_name: p.last,
        patient_dob: p.dob,
        request_type: types[i % types.length],
        urgency: i % 17 === 0 ? 'urgent' : 'normal',
        description: `Position ${i} mit einer Beschreibung, wie sie im Alltag vorkommt`,
        quantity: (i % 5) + 1,
        batch_id: `00000000-0000-4000-8000-${String(i % BATCHES).padStart(12, '0')}`,
      },
      token,
    );
    if (reply.status !== 200) throw new Error('POST /requests: ' + JSON.stringify(reply.body));
  }
}
let t = performance.now();
await Promise.all(Array.from({ length: 6 }, worker));
console.log(`${REQUESTS} requests in ${BATCHES} batches created in ${((performance.now() - t) / 1000).toFixed(1)} s`);

const statics = await serveDist(dist);
const browser = await launchChromium();
try {
  const page = await openPage(browser, server, { path: '/einstellungen', token });
  await page.getByRole('button', { name: 'Abmelden' }).waitFor();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const busy = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value * 1000;

  // The bare list: fetch and parse in the page, as the client does, nothing drawn.
  const bare = () =>
    page.evaluate(async () => {
      const started = performance.now();
      const reply = await fetch(localStorage.getItem('serverUrl') + '/requests', {
        headers: { Authorization: 'Bearer ' + localStorage.getItem('token') },
      });
      const list = JSON.parse(await reply.text());
      if (list.length < 2000) throw new Error('short list');
      return performance.now() - started;
    });

  // Opening the inbox from another screen until its priority groups stand.
  const open = () =>
    page.evaluate(async () => {
      const started = performance.now();
      window.location.hash = '/anfragen';
      await new Promise((resolve) => {
        const check = () => (document.querySelector('section[aria-label="Wartet auf Praxis"]') ? resolve() : requestAnimationFrame(check));
        check();
      });
      await new Promise((resolve) => requestAnimationFrame(() => resolve()));
      return performance.now() - started;
    });

  // Switching the open inbox to the flat view until its first page of batch
  // cards stands (50 of the 200).
  const flat = () =>
    page.evaluate(async () => {
      const button = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Flach');
      const started = performance.now();
      button.click();
      await new Promise((resolve) => {
        const check = () => (document.querySelectorAll('li button[aria-expanded]').length >= 50 ? resolve() : requestAnimationFrame(check));
        check();
      });
      await new Promise((resolve) => requestAnimationFrame(() => resolve()));
      return performance.now() - started;
    });

  const leave = async () => {
    await page.evaluate(() => (window.location.hash = '/einstellungen'));
    await sleep(300);
  };

  await bare();
  await open();
  await leave();

  const bareTimes = [];
  const openTimes = [];
  for (let i = 0; i < runs; i++) {
    bareTimes.push(await bare());
    openTimes.push(await open());
    await leave();
  }

  const flatTimes = [];
  for (let i = 0; i < Math.min(runs, 7); i++) {
    await open();
    flatTimes.push(await flat());
    await leave();
  }
  await page.evaluate(() => (window.location.hash = '/anfragen'));
  await page.getByRole('button', { name: 'Flach' }).waitFor();

  // Main-thread time of one silent reload: the busy time between two quiet
  // moments that hold exactly one reload (requests, partners, drafts) and
  // no other call; beside the busy time of the bare fetch and parse.
  const reloadBusy = [];
  const bareBusy = [];
  for (const view of ['Inbox', 'Flach']) {
    await page.getByRole('button', { name: view, exact: true }).click();
    const samples = [];
    while (samples.length < runs) {
      await page.waitForResponse((r) => r.url().endsWith('/api/drafts'));
      await sleep(600);
      const callsBefore = page.apiCalls.length;
      const b0 = await busy();
      await page.waitForResponse((r) => r.url().endsWith('/api/drafts'));
      await sleep(600);
      const b1 = await busy();
      const window = page.apiCalls.slice(callsBefore).map((c) => new URL(c.url).pathname.replace(/^.*\/api/, ''));
      if (window.length === 3 && ['/requests', '/partners', '/drafts'].every((p) => window.includes(p))) samples.push(b1 - b0);
      if (view === 'Inbox') {
        const c0 = await busy();
        await bare();
        bareBusy.push((await busy()) - c0);
      }
    }
    reloadBusy.push(median(samples));
  }

  const b = median(bareTimes);
  const o = median(openTimes);
  const bb = median(bareBusy);
  console.log(`runs per figure:                           ${runs}`);
  console.log(`bare fetch + JSON.parse of the list:       ${b.toFixed(1)} ms (median wall time)`);
  console.log(`"/anfragen" opened to its groups shown:    ${o.toFixed(1)} ms (median)  ratio ${(o / b).toFixed(2)}x  (target <= 4x)`);
  console.log(`  then "Flach" until its first 50 cards stand: ${median(flatTimes).toFixed(1)} ms (median of ${flatTimes.length})`);
  console.log(`bare fetch + JSON.parse, main thread:      ${bb.toFixed(1)} ms (median)`);
  console.log(`silent reload, main thread (priority):     ${reloadBusy[0].toFixed(1)} ms (median)  ratio ${(reloadBusy[0] / bb).toFixed(2)}x  (target <= 2x)`);
  console.log(`silent reload, main thread (flat):         ${reloadBusy[1].toFixed(1)} ms (median)  ratio ${(reloadBusy[1] / bb).toFixed(2)}x`);
} finally {
  await browser.close();
  statics.close();
  await server.stop();
}
