// What the browser tests run against: the built page served on an origin
// of this test process's own, a real `kernhalle` on 127.0.0.1 with fresh data
// that admits that origin, and Debian's Chromium. The server's self-signed
// certificate is accepted by starting this Chromium with
// --ignore-certificate-errors, in tests only.
//
// Each test process takes a free port for its page when it loads this file
// and keeps it until it ends, and every `Kernhalle` started here admits that
// origin (ORG_ALLOWED_ORIGINS); so browser tests run side by side without a
// port of their own in the build files. A new browser test file needs nothing
// more than its line in desktop/ui/CMakeLists.txt (see README.md here).
import { spawn } from 'node:child_process';
import { randomInt } from 'node:crypto';
import {
  closeSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  openSync,
  readFileSync,
  readdirSync,
  rmSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { createServer } from 'node:http';
import { request as httpsRequest } from 'node:https';
import { connect, createServer as createNetServer } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

const CHROMIUM = process.env.VELTRANO_CHROMIUM || '/usr/bin/chromium';
// How long a program a test starts (a server, the test relay, Chromium) may
// take to come up: on a busy machine, with browsers and compilers beside it,
// a start takes seconds rather than the milliseconds it takes alone, and a
// slow start is not what is tested. The one home of this value: the build
// hands it to the C++ tests (the window's among them) and to the API
// contract test.
export const START_LIMIT_MS = 60_000;
// The built page the tests load.
export const UI_DIST = process.env.VELTRANO_UI_DIST || new URL('../dist', import.meta.url).pathname;

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

// The page server: bound at load and held, so that no other process takes
// the port between its choice and its use; it serves what serveDist names.
// VELTRANO_PAGE_PORT takes a given port instead (a development port, 5174
// to 5177, is admitted by any server outside production).
let served = null;
function listenForPage(port) {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (path === '/blank.html') {
      res.writeHead(200, { 'Content-Type': TYPES['.html'] });
      res.end('<!doctype html><html lang="de"><title>leer</title><body><p id="ready">leer</p></body></html>');
      return;
    }
    if (served === null) {
      res.writeHead(503, { 'Content-Type': 'text/plain; charset=utf-8' });
      res.end('keine Seite');
      return;
    }
    let file = normalize(join(served, path));
    if (!file.startsWith(served) || !existsSync(file) || statSync(file).isDirectory()) file = join(served, 'index.html');
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' });
    res.end(readFileSync(file));
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      // The listener alone keeps no test process alive.
      server.unref();
      resolve(server);
    });
  });
}
const pageServer = await listenForPage(Number(process.env.VELTRANO_PAGE_PORT || 0));
export const PAGE_ORIGIN = `http://localhost:${pageServer.address().port}`;

export function tempDir(prefix) {
  const base = process.env.VELTRANO_TEST_TMP || '/tmp';
  mkdirSync(base, { recursive: true });
  return mkdtempSync(join(base, prefix));
}

// Serves the built page in `dist` on PAGE_ORIGIN, with a blank page beside
// it for comparisons, until close().
export async function serveDist(dist) {
  served = dist;
  return {
    close() {
      served = null;
    },
  };
}

// A port handed out is leased for a quarter to half an hour in a folder that
// every test process of this machine shares, the server and window tests'
// included (server/tests/support/server_process.cpp keeps the same folder
// the same way): two tests that pick the same port at the same moment both
// find it free, and one server then fails to bind it while the other test
// talks to a stranger. Leases are files named "<port>-<quarter hour>"; a
// port is taken while a file of this or the last quarter hour names it.
const LEASE_SECONDS = 15 * 60;
const leaseDir = join(tmpdir(), 'veltrano-test-ports');
let leasesSwept = false;

function leasePort(port) {
  const period = Math.floor(Date.now() / 1000 / LEASE_SECONDS);
  try {
    if (!leasesSwept) {
      mkdirSync(leaseDir, { recursive: true });
      leasesSwept = true;
      for (const name of readdirSync(leaseDir)) {
        const at = Number(name.split('-')[1]);
        if (at < period - 1) rmSync(join(leaseDir, name), { force: true });
      }
    }
    if (existsSync(join(leaseDir, `${port}-${period - 1}`))) return false;
    closeSync(openSync(join(leaseDir, `${port}-${period}`), 'wx', 0o666));
    return true;
  } catch (e) {
    // Leased by another process, or no folder to lease in: then only the
    // check that the port is free remains.
    return e.code !== 'EEXIST';
  }
}

// A port for a server a test starts, picked at random below the kernel's
// ephemeral range (32768 and up), as the server tests pick theirs: a port
// that bind(0) hands out may go to a connection of a test beside this one
// before the server has bound it.
export async function freePort() {
  for (let attempt = 0; attempt < 400; attempt++) {
    const port = 20000 + randomInt(12000);
    const free = await new Promise((resolve) => {
      const s = createNetServer();
      s.once('error', () => resolve(false));
      s.listen(port, '127.0.0.1', () => s.close(() => resolve(true)));
    });
    if (free && leasePort(port)) return port;
  }
  throw new Error('no free port between 20000 and 32000');
}

function portOpen(port) {
  return new Promise((resolve) => {
    const socket = connect(port, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

export class Kernhalle {
  constructor({ port, dataDir, env = {} }) {
    this.port = port;
    this.dataDir = dataDir;
    this.env = env;
    this.clockFile = join(dataDir, '..', `clock-${port}.txt`);
    // Seconds the server's wall clock and its monotonic clock run ahead.
    this.clock = { wall: 0, steady: 0 };
    this.writeClock();
  }

  get base() {
    return `https://127.0.0.1:${this.port}/api`;
  }

  async start() {
    const bin = process.env.KERNHALLE_BIN;
    if (!bin) throw new Error('KERNHALLE_BIN is not set');
    const env = {
      ...process.env,
      ORG_ADDR: `127.0.0.1:${this.port}`,
      ORG_DATA_DIR: this.dataDir,
      ORG_RELAY_URL: '',
      ORG_LAN_PROBE_ADDR: '127.0.0.1',
      ORG_TEST_CLOCK_OFFSET_FILE: this.clockFile,
      TZ: 'Europe/Berlin',
      ...this.env,
    };
    env.ORG_ALLOWED_ORIGINS = [env.ORG_ALLOWED_ORIGINS, PAGE_ORIGIN].filter(Boolean).join(',');
    this.child = spawn(bin, [], {
      env,
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    this.stderr = '';
    this.child.stderr.on('data', (d) => (this.stderr += d));
    this.exited = new Promise((resolve) => this.child.once('exit', resolve));
    for (const end = Date.now() + START_LIMIT_MS; Date.now() < end; ) {
      if (await portOpen(this.port)) return this;
      if (this.child.exitCode !== null) throw new Error('kernhalle ended: ' + this.stderr);
      await sleep(50);
    }
    throw new Error('kernhalle did not listen');
  }

  // The server's wall clock runs `seconds` ahead (or back) from its next
  // reading on: a step of the clock, which leaves every duration the server
  // measures (idle limits, lock-outs) as it was.
  setClockOffset(seconds) {
    this.clock.wall = seconds;
    this.writeClock();
  }

  // `seconds` pass for the server from its next reading on: its wall clock
  // and its monotonic clock move on together.
  passTime(seconds) {
    this.clock.wall += seconds;
    this.clock.steady += seconds;
    this.writeClock();
  }

  writeClock() {
    writeFileSync(this.clockFile, `${this.clock.wall} ${this.clock.steady}`);
  }

  async stop() {
    if (!this.child || this.child.exitCode !== null) return;
    this.child.kill('SIGTERM');
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 5000);
    await this.exited;
    clearTimeout(timer);
  }

  // A direct call beside the page, for arranging a case.
  call(method, path, body, token) {
    return new Promise((resolve, reject) => {
      const data = body === undefined ? undefined : JSON.stringify(body);
      const req = httpsRequest(
        this.base + path,
        {
          method,
          rejectUnauthorized: false,
          // A connection of its own: a reused one may be closed by the
          // server's idle time-out just as the request goes out.
          agent: false,
          headers: {
            ...(data ? { 'Content-Type': 'application/json' } : {}),
            ...(token ? { Authorization: 'Bearer ' + token } : {}),
          },
        },
        (res) => {
          let text = '';
          res.on('data', (d) => (text += d));
          res.on('end', () => resolve({ status: res.statusCode, body: text ? JSON.parse(text) : null }));
        },
      );
      req.on('error', reject);
      if (data) req.write(data);
      req.end();
    });
  }
}

export async function startKernhalle(env = {}) {
  const dir = tempDir('ui-e2e-');
  const server = new Kernhalle({ port: await freePort(), dataDir: join(dir, 'orgdata'), env });
  return server.start();
}

export const ADMIN = { email: 'chef@pflege-nord.de', password: 'sehr-geheim-1', name: 'Chefin Nord' };

export async function setUpOrganisation(server) {
  const reply = await server.call('POST', '/setup', {
    org_name: 'Pflegedienst Nord',
    org_type: 'service_provider',
    admin_email: ADMIN.email,
    admin_name: ADMIN.name,
    admin_password: ADMIN.password,
  });
  if (reply.status !== 200) throw new Error('setup failed: ' + JSON.stringify(reply));
  return reply.body;
}

// `args` adds switches, for example another interface language; `env`
// variables of the browser's process, for example another time zone (TZ).
export function launchChromium(args = [], env = {}) {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    timeout: START_LIMIT_MS,
    args: ['--ignore-certificate-errors', '--host-resolver-rules=MAP localhost 127.0.0.1', ...args],
    env: { ...process.env, ...env },
  });
}

// The static server for the built page in `dist` and Chromium, started into
// `env` (so a caller that keeps it can stop what did start when a later part
// fails); `env.stop()` ends both.
export async function startPageAndBrowser(dist, env = {}) {
  env.stop = async () => {
    await env.browser?.close();
    env.statics?.close();
  };
  env.statics = await serveDist(dist);
  env.browser = await launchChromium();
  return env;
}

// A browser test file's fixture: before its tests `begin(env)` starts into
// `env` what they use (the page server and Chromium unless given) and
// `take(env)` receives it; after them `stopFirst` stops what the file started
// beside it, then `env.stop()` ends the rest.
export function fixtureOfFile(take, { begin = (env) => startPageAndBrowser(UI_DIST, env), stopFirst } = {}) {
  const env = {};
  before(async () => take(await begin(env)));
  after(async () => {
    await stopFirst?.();
    await env.stop?.();
  });
}

// A page that talks to `server` unless the test stored another address;
// with `token`, logged in with that session from the first load on;
// `prepare(context)` runs before the page exists (init scripts, bindings);
// `locale` is the browser's language (German unless given); `timezoneId` the
// zone the page is told it runs in (Berlin unless given; null leaves the
// browser's own).
export async function openPage(browser, server, { path = '/', serverUrl, token, prepare, locale = 'de-DE', timezoneId = 'Europe/Berlin' } = {}) {
  const context = await browser.newContext({ locale, ...(timezoneId ? { timezoneId } : {}) });
  const url = serverUrl ?? server?.base;
  if (url) {
    await context.addInitScript((u) => {
      if (!localStorage.getItem('serverUrl')) localStorage.setItem('serverUrl', u);
    }, url);
  }
  if (token) {
    // Once per context: a logout in the test must stay a logout after a reload.
    await context.addInitScript((t) => {
      if (!sessionStorage.getItem('veltrano-test-token')) {
        sessionStorage.setItem('veltrano-test-token', '1');
        localStorage.setItem('token', t);
      }
    }, token);
  }
  // Each API call's moment by the page's own clock: a check of how long the
  // page waited reads these, as the test's clock hears of a call only as
  // late as a busy machine passes the news on.
  await context.addInitScript(() => {
    const times = (window.__apiCallTimes = []);
    const fetch = window.fetch;
    window.fetch = function (input, init) {
      const url = String(typeof input === 'object' && 'url' in input ? input.url : input);
      if (url.includes('/api/')) times.push({ at: Date.now(), url, method: init?.method ?? 'GET' });
      return fetch.call(this, input, init);
    };
  });
  if (prepare) await prepare(context);
  const page = await context.newPage();
  page.on('pageerror', (e) => console.error('page error:', e));
  const apiCalls = [];
  page.on('request', (r) => {
    if (r.url().includes('/api/'))
      apiCalls.push({ at: Date.now(), method: r.method(), url: r.url(), body: r.postData(), key: r.headers()['idempotency-key'] });
  });
  page.apiCalls = apiCalls;
  await page.goto(PAGE_ORIGIN + '/#' + path);
  return page;
}

// Answers an intercepted API call (page.route) as a network that drops the
// answer: the request reaches the server as the page sent it, headers and
// body alike, and is done there; then its connection is reset before the
// page hears the answer. Resolves with the server's answer, which the page
// never saw.
export function answerLost(route) {
  const request = route.request();
  return new Promise((resolve, reject) => {
    request.allHeaders().then((all) => {
      const headers = Object.fromEntries(Object.entries(all).filter(([name]) => !name.startsWith(':')));
      const forwarded = httpsRequest(
        request.url(),
        { method: request.method(), rejectUnauthorized: false, agent: false, headers },
        (res) => {
          let text = '';
          res.on('data', (d) => (text += d));
          res.on('end', () => route.abort('connectionreset').then(() => resolve({ status: res.statusCode, body: text })), reject);
        },
      );
      forwarded.on('error', reject);
      const body = request.postDataBuffer();
      if (body) forwarded.write(body);
      forwarded.end();
    }, reject);
  });
}

// Loses the answers to the page's `nth` POST to `url` (a page.route
// pattern) and to the `times - 1` after it as answerLost does, and lets
// every other call through. The page sends a write whose answer was lost
// again twice by itself: three lost in a row reach the person. Resolves,
// once the route is in place, with `{ answer }`: the server's first answer
// that the page never saw, once there was one.
export async function loseAnswerOf(page, url, nth = 1, times = 1) {
  let posts = 0;
  let answered;
  const answer = new Promise((resolve) => (answered = resolve));
  await page.route(url, (route) => {
    if (route.request().method() !== 'POST') return route.fallback();
    const post = ++posts;
    if (post < nth || post >= nth + times) return route.fallback();
    return answerLost(route).then((lost) => post === nth && answered(lost));
  });
  return { answer };
}

// The page's own times (Date.now() in the page) of its API calls since it
// last loaded whose address contains `part`: [{ at, url, method }].
export function callTimes(page, part) {
  return page.evaluate((p) => window.__apiCallTimes.filter((c) => c.url.includes(p)), part);
}

// Waits `ms` by the page's clock: every timer the page set before runs out
// first when it was due sooner, however late the test hears of it.
export function pageWait(page, ms) {
  return page.evaluate((t) => new Promise((resolve) => setTimeout(resolve, t)), ms);
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Keyboard only: Tab until the element has the focus.
export async function tabTo(page, locator, max = 40) {
  for (let i = 0; i < max; i++) {
    if (await locator.evaluate((el) => el === document.activeElement)) return;
    await page.keyboard.press('Tab');
  }
  throw new Error('could not reach the element by Tab');
}

// A keyboard user must see where the focus is.
export function focusIsVisible(page) {
  return page.evaluate(() => {
    const style = getComputedStyle(document.activeElement);
    return (style.outlineStyle !== 'none' && style.outlineWidth !== '0px') || style.boxShadow !== 'none';
  });
}

export async function storage(page, key) {
  return page.evaluate((k) => localStorage.getItem(k), key);
}

export function totp(secret, offsetSeconds = 0) {
  return new Promise((resolve, reject) => {
    const args = ['--totp', '-b', secret];
    if (offsetSeconds) args.push('-N', `@${Math.floor(Date.now() / 1000) + offsetSeconds}`);
    const p = spawn('oathtool', args);
    let out = '';
    p.stdout.on('data', (d) => (out += d));
    p.on('exit', (code) => (code === 0 ? resolve(out.trim()) : reject(new Error('oathtool failed'))));
  });
}
