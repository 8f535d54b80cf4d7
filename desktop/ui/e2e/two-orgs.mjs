// Two organisations that work together, for browser tests that need the
// other side: care service A ("pflegedienst", the interface's own side) and
// practice B ("praxis"), each a real `kernhalle` on a free port of 127.0.0.1
// with fresh data, both talking through the HTTPS test relay
// (build/bin/test_relay_server) and nothing else.
//
// Everything is arranged through the API as users would do it: A and B are
// set up, each adds the other by its fingerprint from the relay directory
// and assigns its administrator to it; A creates the living group
// "WG Sonnenhof" and three patients for B; B accepts them and confirms the
// insurance proof of two. So B holds mirrors of the group and the patients,
// and A's copies show B's decisions:
//
//   patients[i]     first_name  last_name  dob         wg            insurance at A
//   0               Anna        Muster     1940-02-03  WG Sonnenhof  bestaetigt
//   1               Bernd       Beispiel   1938-11-20  WG Sonnenhof  angefordert (not confirmed)
//   2               Clara       Klein      1945-06-15  none          bestaetigt
//
// Start, use, stop (about 5 s to start; the relay loops run every second):
//
//   import { start, openAs, eventually } from './two-orgs.mjs';
//   const fx = await start();
//   await fx.a.call('POST', '/requests', { partner_id: fx.a.partnerId, direction: 'outgoing', ... });
//   await eventually(async () => (await fx.b.call('GET', '/requests')).body.length === 1);
//   const page = await openAs(browser, fx.a, { path: '/versorgung' });  // logged in as A's admin
//   await fx.stop();
//
// What start() returns:
//   a, b       one organisation each:
//                name, orgType ('service_provider' | 'praxis'), side ('pflegedienst' | 'praxis')
//                url        its API base, "https://127.0.0.1:<port>/api"
//                server     its `Kernhalle` (support.mjs): openPage(browser, fx.a.server) works too
//                admin      { email, password, name } of its administrator
//                token      the administrator's session token
//                fingerprint, partnerId (the other organisation's id here)
//                wgId       the id of "WG Sonnenhof" here
//                call(method, path, body?, token = admin's)  -> { status, body }
//                addUser({ email, name, role = 'user', password }) -> { email, password, name, role, token }
//                log()      its kernhalle.log, for messages on failure
//   patients   the table above: { first_name, last_name, dob, wg, insurance, remote_ref, a, b }
//              where `a` and `b` are the patient's ids at A and at B
//   relay      { url, caFile, pause(), resume() }: pause() stops the relay process where it
//              stands (SIGSTOP), so that both servers meet an outage, calls that time out;
//              resume() lets it go on with its mailboxes and directory as they were
//   stop()     ends both servers and the relay and removes their files
//
// A user with another role: `await fx.a.addUser({ email: 'pflege@sonnenschein.example', name:
// 'Paula Pflege' })` creates an account with the role "user" through A's administrator and
// logs it in; role 'admin' makes another administrator. Open the page as that user with
// `openAs(browser, fx.a, { token: user.token })`.
//
// With the page server and Chromium beside them (as the screens' tests and benchmarks use
// it): `const { browser, fx, stop } = await startWithBrowser(dist)`.
//
// Needs KERNHALLE_BIN (as support.mjs does) and the test relay program, TEST_RELAY_BIN or
// `test_relay_server` beside KERNHALLE_BIN. Files go below VELTRANO_TEST_TMP.
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { Kernhalle, START_LIMIT_MS, freePort, openPage, sleep, startPageAndBrowser, tempDir } from './support.mjs';

// Calls `check` until it returns a true value (which it hands back) or the
// time is up; what crosses the relay arrives within a few seconds.
export async function eventually(check, { timeout = 20000, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const v = await check();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? ': ' + last.message : ''}`);
    await sleep(100);
  }
}

// A page of the interface on `org`'s server, logged in with `token` (its
// administrator by default). The static page server (serveDist) must run.
export function openAs(browser, org, { path = '/', token = org.token } = {}) {
  return openPage(browser, org.server, { path, token });
}

function expectOk(reply, what) {
  if (reply.status !== 200) throw new Error(`${what}: ${reply.status} ${JSON.stringify(reply.body)}`);
  return reply.body;
}

function startRelay(dir) {
  const bin = process.env.TEST_RELAY_BIN || join(dirname(process.env.KERNHALLE_BIN || ''), 'test_relay_server');
  const child = spawn(bin, [dir], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => child.once('exit', resolve));
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error('test relay did not start: ' + stderr));
    }, START_LIMIT_MS);
    child.once('error', (e) => reject(new Error(`test relay ${bin}: ${e.message}`)));
    child.once('exit', (code) => reject(new Error(`test relay ended (${code}): ${stderr}`)));
    createInterface({ input: child.stdout }).once('line', (line) => {
      clearTimeout(timer);
      const { url, ca_file: caFile } = JSON.parse(line);
      resolve({ url, caFile, child, exited });
    });
  });
}

const PATIENTS = [
  { first_name: 'Anna', last_name: 'Muster', dob: '1940-02-03', wg: 'WG Sonnenhof', insurance: 'bestaetigt' },
  { first_name: 'Bernd', last_name: 'Beispiel', dob: '1938-11-20', wg: 'WG Sonnenhof', insurance: 'angefordert' },
  { first_name: 'Clara', last_name: 'Klein', dob: '1945-06-15', wg: null, insurance: 'bestaetigt' },
];

function organisation(server, { name, orgType, side, admin }) {
  const org = {
    name,
    orgType,
    side,
    server,
    url: server.base,
    admin,
    token: null,
    fingerprint: null,
    partnerId: null,
    wgId: null,
    call: (method, path, body, token = org.token) => server.call(method, path, body, token),
    async addUser({ email, name: displayName, role = 'user', password = 'start-passwort-1' }) {
      expectOk(await org.call('POST', '/users', { email, display_name: displayName, role, password }), 'POST /users');
      const login = expectOk(await server.call('POST', '/login', { email, password }), 'POST /login');
      return { email, password, name: displayName, role, token: login.token };
    },
    log() {
      try {
        return readFileSync(join(server.dataDir, 'kernhalle.log'), 'utf8');
      } catch {
        return '';
      }
    },
  };
  return org;
}

export async function start() {
  const dir = tempDir('two-orgs-');
  let relay = null;
  const orgs = [];
  // Whatever happens to the test, no server or relay outlives it.
  const killAll = () =>
    [relay?.child, ...orgs.map((o) => o.server.child)].forEach((c) => c && c.exitCode === null && c.kill('SIGKILL'));
  process.once('exit', killAll);
  const stop = async () => {
    process.removeListener('exit', killAll);
    await Promise.all(orgs.map((o) => o.server.stop()));
    if (relay) {
      if (relay.child.exitCode === null) relay.child.kill('SIGCONT');
      if (relay.child.exitCode === null) relay.child.kill('SIGTERM');
      await relay.exited;
    }
    rmSync(dir, { recursive: true, force: true });
  };

  try {
    relay = await startRelay(join(dir, 'relay'));
    const env = {
      ORG_RELAY_URL: relay.url,
      ORG_TEST_EXTRA_CA_FILE: relay.caFile,
      // Nothing may fetch the real relay configuration.
      ORG_TEST_RELAY_CONFIG_URL: `http://127.0.0.1:${await freePort()}/relay.json`,
      ORG_TEST_RELAY_INTERVAL_SECS: '1',
    };
    const newOrg = async (folder, identity) => {
      mkdirSync(join(dir, folder));
      const server = new Kernhalle({ port: await freePort(), dataDir: join(dir, folder, 'orgdata'), env });
      const o = organisation(server, identity);
      orgs.push(o);
      return o;
    };
    const a = await newOrg('a', {
      name: 'Pflegedienst Sonnenschein',
      orgType: 'service_provider',
      side: 'pflegedienst',
      admin: { email: 'chefin@sonnenschein.example', password: 'sonnenschein-1', name: 'Sabine Sonne' },
    });
    const b = await newOrg('b', {
      name: 'Praxis Dr. Adler',
      orgType: 'praxis',
      side: 'praxis',
      admin: { email: 'adler@praxis-adler.example', password: 'praxis-adler-1', name: 'Dr. Anton Adler' },
    });

    await Promise.all(
      [a, b].map(async (org) => {
        await org.server.start();
        const setup = await org.server.call('POST', '/setup', {
          org_name: org.name,
          org_type: org.orgType,
          admin_email: org.admin.email,
          admin_name: org.admin.name,
          admin_password: org.admin.password,
        });
        org.token = expectOk(setup, `set-up of ${org.name}`).token;
        org.fingerprint = expectOk(await org.call('GET', '/identity'), 'GET /identity').fingerprint;
        // Publishes the identity now rather than at the loop's next run.
        expectOk(await org.call('POST', '/relay/sync-now'), 'POST /relay/sync-now');
      }),
    );

    // Each adds the other by fingerprint, as from a phone call, and assigns
    // its administrator to it.
    for (const [org, other] of [
      [a, b],
      [b, a],
    ]) {
      const added = await eventually(
        async () => expectOk(await org.call('POST', '/partners/lookup', { fingerprint: other.fingerprint }), 'lookup'),
        { what: `${other.name} in the relay directory` },
      );
      org.partnerId = added.id;
      expectOk(
        await org.call('POST', `/partners/${org.partnerId}/assignments`, { employee_email: org.admin.email }),
        'POST /partners/{id}/assignments',
      );
    }

    const wg = expectOk(
      await a.call('POST', '/wgs', { name: 'WG Sonnenhof', strasse: 'Lindenweg 1', plz: '12345', ort: 'Adorf' }),
      'POST /wgs',
    );
    a.wgId = wg.id;
    const patients = [];
    for (const p of PATIENTS) {
      const own = expectOk(
        await a.call('POST', '/patients', {
          wg_id: p.wg ? wg.id : undefined,
          first_name: p.first_name,
          last_name: p.last_name,
          dob: p.dob,
          assigned_partner_id: a.partnerId,
        }),
        'POST /patients',
      );
      patients.push({ ...p, remote_ref: own.remote_ref, a: own.id, b: null });
    }

    // B takes the patients on and confirms the proofs it has seen.
    const mirrors = await eventually(
      async () => {
        const list = expectOk(await b.call('GET', '/patients-all'), 'GET /patients-all');
        return patients.every((p) => list.some((m) => m.remote_ref === p.remote_ref)) && list;
      },
      { what: "A's patients at B" },
    );
    b.wgId = expectOk(await b.call('GET', '/wgs'), 'GET /wgs').find((w) => w.remote_ref === wg.remote_ref).id;
    for (const p of patients) {
      p.b = mirrors.find((m) => m.remote_ref === p.remote_ref).id;
      expectOk(await b.call('POST', `/patients/${p.b}/zustimmung`, { status: 'angenommen' }), 'zustimmung');
      if (p.insurance === 'bestaetigt')
        expectOk(await b.call('POST', `/patients/${p.b}/versicherung-bestaetigen`), 'versicherung-bestaetigen');
    }
    await eventually(
      async () => {
        const list = expectOk(await a.call('GET', '/patients-all'), 'GET /patients-all');
        return patients.every((p) => {
          const here = list.find((x) => x.id === p.a);
          return here && here.zustimmung_status === 'angenommen' && here.versicherung_status === p.insurance;
        });
      },
      { what: "B's decisions at A" },
    );

    const relayProcess = relay.child;
    return {
      a,
      b,
      patients,
      relay: { url: relay.url, caFile: relay.caFile, pause: () => relayProcess.kill('SIGSTOP'), resume: () => relayProcess.kill('SIGCONT') },
      stop,
    };
  } catch (e) {
    const logs = orgs.map((o) => `--- ${o.name}\n${o.log().slice(-3000)}`).join('\n');
    await stop().catch(() => {});
    throw new Error(`${e.message}\n${logs}`);
  }
}

// The static server for the built page in `dist`, Chromium and the two
// organisations, started in that order into `env` (as startPageAndBrowser
// does); `env.stop()` ends them all.
export async function startWithBrowser(dist, env = {}) {
  await startPageAndBrowser(dist, env);
  const stopPageAndBrowser = env.stop;
  env.stop = async () => {
    await stopPageAndBrowser();
    await env.fx?.stop();
  };
  env.fx = await start();
  return env;
}
