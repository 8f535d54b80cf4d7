// What the browser tests run against: the built page served on the admitted
// development origin, a real `kernhalle` on 127.0.0.1 with fresh data, and
// Debian's Chromium. The server's self-signed certificate is accepted by
// starting this Chromium with --ignore-certificate-errors, in tests only.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync, existsSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { request as httpsRequest } from 'node:https';
import { connect, createServer as createNetServer } from 'node:net';
import { extname, join, normalize } from 'node:path';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

// The server admits the development origins on ports 5174 to 5177; a run by
// hand may take another of them (VELTRANO_PAGE_PORT) beside a running suite.
const PAGE_PORT = Number(process.env.VELTRANO_PAGE_PORT || 5174);
export const PAGE_ORIGIN = `http://localhost:${PAGE_PORT}`;
const CHROMIUM = process.env.VELTRANO_CHROMIUM || '/usr/bin/chromium';
// The built page the tests load.
export const UI_DIST = process.env.VELTRANO_UI_DIST || new URL('../dist', import.meta.url).pathname;

export function tempDir(prefix) {
  const base = process.env.VELTRANO_TEST_TMP || '/tmp';
  mkdirSync(base, { recursive: true });
  return mkdtempSync(join(base, prefix));
}

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

// A static server for the built page; a blank page beside it for comparisons.
export function serveDist(dist, port = PAGE_PORT) {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (path === '/blank.html') {
      res.writeHead(200, { 'Content-Type': TYPES['.html'] });
      res.end('<!doctype html><html lang="de"><title>leer</title><body><p id="ready">leer</p></body></html>');
      return;
    }
    let file = normalize(join(dist, path));
    if (!file.startsWith(dist) || !existsSync(file) || statSync(file).isDirectory()) file = join(dist, 'index.html');
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' });
    res.end(readFileSync(file));
  });
  // The origin is fixed, so a second run on this machine waits for the port.
  return new Promise((resolve, reject) => {
    let tries = 0;
    server.on('error', (e) => {
      if (e.code !== 'EADDRINUSE' || ++tries > 300) return reject(e);
      setTimeout(() => server.listen(port, '127.0.0.1'), 1000);
    });
    server.on('listening', () => resolve(server));
    server.listen(port, '127.0.0.1');
  });
}

export function freePort() {
  return new Promise((resolve) => {
    const s = createNetServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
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
    writeFileSync(this.clockFile, '0');
  }

  get base() {
    return `https://127.0.0.1:${this.port}/api`;
  }

  async start() {
    const bin = process.env.KERNHALLE_BIN;
    if (!bin) throw new Error('KERNHALLE_BIN is not set');
    this.child = spawn(bin, [], {
      env: {
        ...process.env,
        ORG_ADDR: `127.0.0.1:${this.port}`,
        ORG_DATA_DIR: this.dataDir,
        ORG_RELAY_URL: '',
        ORG_LAN_PROBE_ADDR: '127.0.0.1',
        ORG_TEST_CLOCK_OFFSET_FILE: this.clockFile,
        TZ: 'Europe/Berlin',
        ...this.env,
      },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    this.stderr = '';
    this.child.stderr.on('data', (d) => (this.stderr += d));
    this.exited = new Promise((resolve) => this.child.once('exit', resolve));
    for (let i = 0; i < 200; i++) {
      if (await portOpen(this.port)) return this;
      if (this.child.exitCode !== null) throw new Error('kernhalle ended: ' + this.stderr);
      await sleep(50);
    }
    throw new Error('kernhalle did not listen');
  }

  setClockOffset(seconds) {
    writeFileSync(this.clockFile, String(seconds));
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

// `args` adds switches, for example another interface language.
export function launchChromium(args = []) {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--ignore-certificate-errors', '--host-resolver-rules=MAP localhost 127.0.0.1', ...args],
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
// `locale` is the browser's language (German unless given).
export async function openPage(browser, server, { path = '/', serverUrl, token, prepare, locale = 'de-DE' } = {}) {
  const context = await browser.newContext({ locale, timezoneId: 'Europe/Berlin' });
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
  if (prepare) await prepare(context);
  const page = await context.newPage();
  page.on('pageerror', (e) => console.error('page error:', e));
  const apiCalls = [];
  page.on('request', (r) => {
    if (r.url().includes('/api/')) apiCalls.push({ at: Date.now(), method: r.method(), url: r.url(), body: r.postData() });
  });
  page.apiCalls = apiCalls;
  await page.goto(PAGE_ORIGIN + '/#' + path);
  return page;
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
