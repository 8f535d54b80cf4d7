// An inbox at 2,000 requests. Opened, it asks for its lists as the page
// starts, and only then. Idle, its polls keep their pace, but one that finds
// nothing changed moves next to nothing (the server answers 304 to the
// validator of the answer the page kept), and a new request still shows
// within one poll.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { addPractice } from './bench-support.mjs';
import { callTimes, fixtureOfFile, openPage, setUpOrganisation, startKernhalle } from './support.mjs';

const REQUESTS = 2000;
const MIB = 1024 * 1024;

let browser;
let server;
fixtureOfFile((env) => ({ browser } = env), { stopFirst: () => server?.stop() });

// Fills the care service's inbox through the API, a few requests at a time.
async function fill(token, partnerId) {
  let next = 0;
  const worker = async () => {
    while (next < REQUESTS) {
      const i = next++;
      const reply = await server.call(
        'POST',
        '/requests',
        {
          partner_id: partnerId,
          direction: 'outgoing',
          patient_first_name: `Vorname${i % 40}`,
          patient_last_name: `Nachname${i % 40}`,
          patient_dob: `19${40 + (i % 40)}-01-15`,
          request_type: 'prescription',
          description: `Position ${i} mit einer Beschreibung, wie sie im Alltag vorkommt`,
          batch_id: `00000000-0000-4000-8000-${String(i % 200).padStart(12, '0')}`,
        },
        token,
      );
      assert.equal(reply.status, 200, JSON.stringify(reply.body));
    }
  };
  await Promise.all(Array.from({ length: 6 }, worker));
}

// The care service with its inbox filled, set up once for the file's tests.
let filled;
function filledInbox(t) {
  filled ??= (async () => {
    server = await startKernhalle();
    const { token } = await setUpOrganisation(server);
    const partner = await addPractice(server, token, 'Praxis Dr. Adler');
    const filling = performance.now();
    await fill(token, partner.id);
    t.diagnostic(`${REQUESTS} requests stored in ${((performance.now() - filling) / 1000).toFixed(1)} s`);
    return { token, partner };
  })();
  return filled;
}

test("a page opening on the inbox asks for the inbox's lists as it starts, once", async (t) => {
  const { token } = await filledInbox(t);
  const page = await openPage(browser, server, { path: '/anfragen', token });
  // The frame's counters ask for theirs once the screen's loads are in.
  await page.waitForFunction(() => window.__apiCallTimes.some((c) => c.url.endsWith('/patients-all')), null, { timeout: 30_000 });
  await page.getByRole('heading', { name: 'Inbox', level: 1 }).waitFor();
  const paths = (await page.evaluate(() => window.__apiCallTimes)).map((c) => new URL(c.url).pathname.replace(/^\/api/, ''));
  // The page's first calls: the start-up probe and the inbox's lists, made
  // one after the other as its code starts, before anything is drawn.
  assert.deepEqual(paths.slice(0, 4).sort(), ['/drafts', '/partners', '/requests', '/status']);
  // The screen takes those answers: up to the counters (their requests, then
  // the patients) it asks for neither list again. (The frame asks for the
  // partners' names itself, for its notifications, once the early answer
  // went to the first who asked after it came.)
  const screen = paths.slice(4, paths.indexOf('/patients-all') - 1);
  assert.ok(!screen.some((p) => ['/requests', '/drafts'].includes(p)), paths.join(' '));
  await page.context().close();
});

test('an idle inbox at 2,000 requests moves less than 1 MiB a minute and shows a new request within one poll', async (t) => {
  const { token, partner } = await filledInbox(t);
  const page = await openPage(browser, server, { path: '/anfragen', token });
  await page.getByRole('button', { name: 'Flach' }).click();
  // Two hundred collective orders, fifty a page.
  await page.getByRole('navigation', { name: 'Seiten: Einträge' }).getByText('Einträge 1–50 von 200').waitFor();
  assert.equal(await page.locator('li button[aria-expanded]').count(), 50);

  // Every byte the page receives from the server, headers included.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  const apiRequests = new Set();
  let bytes = 0;
  cdp.on('Network.requestWillBeSent', (e) => {
    if (e.request.url.startsWith(server.base)) apiRequests.add(e.requestId);
  });
  cdp.on('Network.loadingFinished', (e) => {
    if (apiRequests.has(e.requestId)) bytes += e.encodedDataLength;
  });

  // A window of the page's own clock that holds five inbox polls and a
  // round of the frame's badges, all after the first answers were kept.
  const now = () => page.evaluate(() => Date.now());
  const start = await now();
  bytes = 0;
  await page.waitForFunction(
    (at) => {
      const calls = window.__apiCallTimes.filter((c) => c.at >= at);
      return calls.filter((c) => /\/requests$/.test(c.url)).length >= 6 && calls.some((c) => c.url.endsWith('/patients-all'));
    },
    start,
    { timeout: 60_000, polling: 100 },
  );
  // The sixth poll's answer is in once the seventh starts.
  await page.waitForFunction(
    (at) => window.__apiCallTimes.filter((c) => c.at >= at && /\/requests$/.test(c.url)).length >= 7,
    start,
    { timeout: 30_000, polling: 100 },
  );
  const end = await now();
  const perMinute = (bytes * 60_000) / (end - start);
  t.diagnostic(`idle inbox: ${(perMinute / 1024).toFixed(1)} KiB a minute`);
  assert.ok(perMinute < MIB, `${(perMinute / MIB).toFixed(2)} MiB a minute`);

  // A colleague's new request shows at the next poll.
  const reply = await server.call(
    'POST',
    '/requests',
    {
      partner_id: partner.id,
      direction: 'outgoing',
      patient_first_name: 'Ida',
      patient_last_name: 'Neumann',
      patient_dob: '1938-04-02',
      request_type: 'aids',
    },
    token,
  );
  assert.equal(reply.status, 200, JSON.stringify(reply.body));
  const stored = await now();
  // The moment the row stands, by the page's clock.
  const shownAt = await (
    await page.waitForFunction(() => ([...document.querySelectorAll('a')].some((a) => a.textContent.includes('Neumann')) ? Date.now() : 0), null, {
      timeout: 30_000,
      polling: 'raf',
    })
  ).jsonValue();
  // A poll under way when it was stored, or else the first one after, brought it.
  const polls = (await callTimes(page, '/requests')).filter((c) => /\/requests$/.test(c.url) && c.at >= stored && c.at <= shownAt);
  assert.ok(polls.length <= 1, `shown after ${polls.length} polls, ${shownAt - stored} ms`);
});
