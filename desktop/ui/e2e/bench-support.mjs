// What the browser benchmarks share: their command line, seeding through the
// API, fresh page loads timed to the first painted frame, and medians.
import { generateKeyPairSync } from 'node:crypto';
import { PAGE_ORIGIN } from './support.mjs';

// `node e2e/bench-….mjs <dist> [runs]`: the built page and how many runs per figure.
export function benchArgs(defaultRuns) {
  return {
    dist: process.argv[2] || new URL('../dist', import.meta.url).pathname,
    runs: Number(process.argv[3] || defaultRuns),
  };
}

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

export async function expectOk(reply, what) {
  const r = await reply;
  if (r.status !== 200) throw new Error(`${what}: ${r.status} ${JSON.stringify(r.body)}`);
  return r.body;
}

// A few requests at a time: the server handles them in parallel, the relay
// queue fills without one burst of a thousand connections.
export async function inBatches(count, make, width = 16) {
  for (let i = 0; i < count; i += width) {
    await Promise.all(Array.from({ length: Math.min(width, count - i) }, (_, k) => make(i + k)));
  }
}

// A fresh public key of `type` ('x25519' or 'ed25519') as hex, for a partner
// that never answers.
export const publicHex = (type) =>
  Buffer.from(generateKeyPairSync(type).publicKey.export({ format: 'jwk' }).x, 'base64url').toString('hex');

// A partner practice of `server`'s organisation that never answers: what is
// sent to it waits in the outbox. Resolves with its row.
export function addPractice(server, token, name) {
  const keys = { x25519_hex: publicHex('x25519'), ed25519_hex: publicHex('ed25519') };
  return expectOk(server.call('POST', '/partners', { name, org_type: 'praxis', ...keys }, token), 'POST /partners');
}

// Runs in the page before its own scripts: once the count that
// `counter(arg)` makes reaches `arg.items` in a frame, the time is taken in a
// task after that frame, so after its paint.
function timeThePaint(counter, arg) {
  const count = counter(arg);
  const tick = () => {
    if (count() >= arg.items) requestAnimationFrame(() => setTimeout(() => (window.__rendered = performance.now())));
    else requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}

// A fresh page logged in on `org` (an organisation of two-orgs.mjs) at
// `path`, or the blank page without one, timed from navigation start to the
// painted frame in which the count that `counter(arg)` makes in the page
// reaches `arg.items`.
// Resolves with that time, or with what `then(page, time)` makes of it.
export async function paintedLoad(browser, org, { path, counter, arg, then = (_page, time) => time }) {
  const context = await browser.newContext({ locale: 'de-DE', timezoneId: 'Europe/Berlin' });
  try {
    await context.addInitScript(({ u, t }) => {
      localStorage.setItem('serverUrl', u);
      localStorage.setItem('token', t);
    }, { u: org.server.base, t: org.token });
    await context.addInitScript(`(${timeThePaint})(${counter}, ${JSON.stringify(arg)})`);
    const page = await context.newPage();
    page.on('pageerror', (e) => console.error('page error:', e));
    await page.goto(path ? `${PAGE_ORIGIN}/#${path}` : `${PAGE_ORIGIN}/blank.html`);
    const handle = await page.waitForFunction(() => window.__rendered, null, { timeout: 60_000 });
    return await then(page, await handle.jsonValue());
  } finally {
    await context.close();
  }
}

// The median of `runs` measurements of each item, after one warming run of
// each (the server's TLS, the browser); interleaved, so a slow moment of the
// machine hits every figure alike.
export async function interleavedMedians(items, runs, measure) {
  for (const item of items) await measure(item);
  const figures = items.map(() => []);
  for (let i = 0; i < runs; i++) for (const [k, item] of items.entries()) figures[k].push(await measure(item));
  return figures.map(median);
}
