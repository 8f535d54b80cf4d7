// What the screens' browser tests share: the desktop program's page
// facilities as a test layer (folders and files in a temporary directory,
// notifications recorded), a test file's page server, browser and two
// organisations, and arranging requests on the two organisations of
// two-orgs.mjs through their API.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { request as httpsRequest } from 'node:https';
import { join, relative, resolve, isAbsolute } from 'node:path';
import { UI_DIST, fixtureOfFile, openPage, tempDir } from './support.mjs';
import { eventually, startWithBrowser } from './two-orgs.mjs';

// The facilities `window.hegewarteShell` offers in the program (BRIDGE.md),
// answered by the test: a save dialog picks `<folder>/<suggested name>`, a
// folder dialog picks `folder`, paths are joined without any checking of the
// name (so only the page keeps names inside the folder), and a write that
// would leave the folder is refused and recorded instead. As in the program,
// only a file the save dialog returned is replaced; a write over any other
// file there is refused.
export function testShell() {
  const folder = tempDir('ui-files-');
  // `refuseWrite`: a text the next write is refused with, as the program
  // refuses a write it could not make (a full disk), then none again.
  const record = { folder, notifications: [], writes: [], escapes: [], replaced: [], refuseWrite: null };
  const inside = (path) => {
    const rel = relative(folder, resolve(path));
    return rel !== '' && !rel.startsWith('..') && !isAbsolute(rel);
  };
  const saved = new Set();
  const answer = {
    app_version: () => '0.0.0-test',
    dialog_save: ({ default_name }) => {
      const path = join(folder, default_name || 'download');
      saved.add(path);
      return path;
    },
    dialog_folder: () => folder,
    folder_names: ({ folder: f }) => readdirSync(f).sort(),
    join_path: ({ folder: f, name }) => join(f, name),
    write_file: ({ path, data_base64 }) => {
      if (record.refuseWrite) {
        const refusal = record.refuseWrite;
        record.refuseWrite = null;
        throw refusal;
      }
      if (!inside(path)) {
        record.escapes.push(path);
        throw 'Schreiben nur in eine im Dialog gewählte Datei oder einen gewählten Ordner';
      }
      if (!saved.has(path) && existsSync(path)) {
        record.replaced.push(relative(folder, resolve(path)));
        throw 'Datei existiert bereits: ' + relative(folder, resolve(path));
      }
      mkdirSync(resolve(path, '..'), { recursive: true });
      writeFileSync(path, Buffer.from(data_base64, 'base64'));
      record.writes.push(relative(folder, resolve(path)));
      return null;
    },
    notification_permitted: () => true,
    notification_request: () => true,
    notification_send: ({ title, body }) => {
      record.notifications.push({ title, body });
      return null;
    },
    update_check: () => ({ available: false }),
  };
  const prepare = async (context) => {
    await context.exposeBinding('__veltranoTestShell', async (_source, name, args) => {
      const handler = answer[name];
      return handler ? handler(args ?? {}) : null;
    });
    await context.addInitScript(() => {
      window.hegewarteShell = Object.freeze({ call: (name, args) => window.__veltranoTestShell(name, args ?? {}) });
    });
  };
  return { record, prepare };
}

// The page on `org` (logged in as its administrator, or with `token`), with
// the test shell, optional notification preferences, a fixed page clock and
// the browser's language.
export async function openOrders(browser, org, { path = '/', token = org.token, shell = testShell(), prefs, clock, locale, timezoneId } = {}) {
  const page = await openPage(browser, org.server, {
    path,
    token,
    locale,
    timezoneId,
    prepare: async (context) => {
      await shell.prepare(context);
      if (prefs) {
        await context.addInitScript((p) => {
          if (!sessionStorage.getItem('veltrano-test-prefs')) {
            sessionStorage.setItem('veltrano-test-prefs', '1');
            localStorage.setItem('veltrano_notif_prefs', p);
          }
        }, JSON.stringify(prefs));
      }
      // Timers keep running; only the page's "now" stands still.
      if (clock) await context.clock.setFixedTime(clock);
    },
  });
  page.shell = shell.record;
  return page;
}

// The fixture of a test file about A's screens: the page server, Chromium
// and the two organisations, handed to `take({ browser, fx })` before its
// tests (as fixtureOfFile does).
export function screensOnTwoOrgs(take, { stopFirst } = {}) {
  fixtureOfFile(take, { begin: (env) => startWithBrowser(UI_DIST, env), stopFirst });
}

// A calendar date "1940-02-03" as the page shows it: "03.02.1940".
export const germanDate = (key) => key.split('-').reverse().join('.');

export async function ok(reply, what) {
  const r = await reply;
  assert.equal(r.status, 200, `${what}: ${r.status} ${JSON.stringify(r.body)}`);
  return r.body;
}

export function requestFor(fx, patient, over = {}) {
  return {
    partner_id: fx.a.partnerId,
    direction: 'outgoing',
    patient_first_name: patient.first_name,
    patient_last_name: patient.last_name,
    patient_dob: patient.dob,
    ...(patient.remote_ref ? { patient_remote_ref: patient.remote_ref } : {}),
    request_type: 'prescription',
    urgency: 'normal',
    ...over,
  };
}

// A request of A, created through A's API; its id and remote reference.
export async function createAtA(fx, patient, over = {}) {
  const { id } = await ok(fx.a.call('POST', '/requests', requestFor(fx, patient, over)), 'POST /requests');
  const row = await ok(fx.a.call('GET', `/requests/${id}`), 'GET /requests/{id}');
  return { id, remoteRef: row.remote_ref };
}

// B's copy of A's request, once the relay has brought it.
export function atB(fx, remoteRef) {
  return eventually(
    async () => (await fx.b.call('GET', '/requests?direction=incoming')).body.find((r) => r.remote_ref === remoteRef),
    { what: `request ${remoteRef} at B` },
  );
}

// B, the practice, changes the status of A's request; resolves when A has it.
export async function statusByB(fx, request, status, comment) {
  const there = await atB(fx, request.remoteRef);
  await ok(fx.b.call('PUT', `/requests/${there.id}/status`, { status, ...(comment ? { comment } : {}) }), 'PUT status at B');
  await eventually(async () => (await fx.a.call('GET', `/requests/${request.id}`)).body.status === status, {
    what: `status ${status} at A`,
  });
  return there;
}

// A small file that every upload check takes for a PDF.
export function pdfBytes(text = 'Rezept') {
  return Buffer.from(`%PDF-1.4\n% ${text}\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n`);
}

// Files given as { name, buffer }, in a folder of their own on disk, as a
// file manager offers them: their paths. A large file is handed to a file
// input by its path, which the browser reads itself, rather than as a buffer
// the page must decode character by character first (seconds for 15 MiB on
// a busy machine).
export function filesOnDisk(...files) {
  const folder = tempDir('dateien');
  return files.map(({ name, buffer }) => {
    writeFileSync(join(folder, name), buffer);
    return join(folder, name);
  });
}

// Small PDFs named as given, each marked with its name, on disk: their paths.
export function pdfFiles(...names) {
  return filesOnDisk(...names.map((name) => ({ name, buffer: pdfBytes(name) })));
}

// Drags the files at `paths` from outside the page, as a file manager does,
// over the middle of `target` and lets go there.
export async function dragFilesOnto(page, target, paths) {
  await target.scrollIntoViewIfNeeded();
  const cdp = await page.context().newCDPSession(page);
  const box = await target.boundingBox();
  const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  const data = { items: [], files: paths, dragOperationsMask: 1 };
  for (const type of ['dragEnter', 'dragOver', 'drop']) await cdp.send('Input.dispatchDragEvent', { type, ...at, data });
  await cdp.detach();
}

// The bytes of a file `org` serves at `path`, as its administrator downloads it.
export function fileAt(org, path) {
  return new Promise((resolve, reject) => {
    const req = httpsRequest(org.url + path, { rejectUnauthorized: false, agent: false, headers: { Authorization: 'Bearer ' + org.token } }, (res) => {
      const parts = [];
      res.on('data', (d) => parts.push(d));
      res.on('end', () => (res.statusCode === 200 ? resolve(Buffer.concat(parts)) : reject(new Error(`GET ${path}: ${res.statusCode}`))));
    });
    req.on('error', reject);
    req.end();
  });
}

export async function uploadByB(fx, request, fileName, bytes = pdfBytes(fileName)) {
  const there = await atB(fx, request.remoteRef);
  await ok(
    fx.b.call('POST', `/requests/${there.id}/attachments`, { file_name: fileName, file_hex: bytes.toString('hex') }),
    'POST attachment at B',
  );
  return bytes;
}

// The API calls the page made, with their parsed bodies.
export function calls(page, method, pathEnd) {
  return page.apiCalls
    .filter((c) => c.method === method && new URL(c.url).pathname.endsWith('/api' + pathEnd))
    .map((c) => ({ ...c, json: c.body ? JSON.parse(c.body) : null }));
}
