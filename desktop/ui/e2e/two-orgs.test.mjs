// The two-organisation fixture: what it hands over holds on both servers,
// a request of A reaches B through the relay, a further user logs in, and
// the page opens logged in on A.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchChromium, serveDist } from './support.mjs';
import { eventually, openAs, start } from './two-orgs.mjs';

const DIST = process.env.VELTRANO_UI_DIST || new URL('../dist', import.meta.url).pathname;
let fx;
let browser;
let staticServer;

before(async () => {
  const started = performance.now();
  fx = await start();
  console.log(`two organisations ready in ${Math.round(performance.now() - started)} ms`);
  staticServer = await serveDist(DIST);
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  staticServer?.close();
  await fx?.stop();
});

const get = async (org, path) => {
  const r = await org.call('GET', path);
  assert.equal(r.status, 200, `${path}: ${JSON.stringify(r.body)}`);
  return r.body;
};

describe('two organisations', () => {
  it('each knows the other as its partner under the id handed over, with its administrator assigned', async () => {
    for (const [org, other] of [
      [fx.a, fx.b],
      [fx.b, fx.a],
    ]) {
      const partners = await get(org, '/partners');
      assert.deepEqual(
        partners.map((p) => [p.id, p.name, p.org_type, p.fingerprint]),
        [[org.partnerId, other.name, other.orgType, other.fingerprint]],
      );
      assert.deepEqual(await get(org, `/partners/${org.partnerId}/assignments`), [org.admin.email]);
    }
  });

  it("B holds A's living group and patients; A's copies show B's decisions", async () => {
    const wgsAtB = await get(fx.b, '/wgs');
    assert.deepEqual(wgsAtB.map((w) => [w.id, w.name]), [[fx.b.wgId, 'WG Sonnenhof']]);
    const atA = await get(fx.a, '/patients-all');
    const atB = await get(fx.b, '/patients-all');
    assert.equal(atA.length, 3);
    assert.equal(atB.length, 3);
    for (const p of fx.patients) {
      const here = atA.find((x) => x.id === p.a);
      const there = atB.find((x) => x.id === p.b);
      for (const [copy, wgId] of [
        [here, p.wg ? fx.a.wgId : null],
        [there, p.wg ? fx.b.wgId : null],
      ]) {
        assert.deepEqual(
          [copy.remote_ref, copy.first_name, copy.last_name, copy.dob, copy.wg_id, copy.versicherung_status],
          [p.remote_ref, p.first_name, p.last_name, p.dob, wgId, p.insurance],
        );
      }
      assert.equal(here.assigned_partner_id, fx.a.partnerId);
      assert.equal(there.source_partner_id, fx.b.partnerId);
      assert.equal(here.zustimmung_status, 'angenommen');
    }
    assert.deepEqual(
      fx.patients.map((p) => p.insurance),
      ['bestaetigt', 'angefordert', 'bestaetigt'],
    );
  });

  it('a request created on A is listed on B through the relay', async () => {
    const anna = fx.patients[0];
    const created = await fx.a.call('POST', '/requests', {
      partner_id: fx.a.partnerId,
      direction: 'outgoing',
      patient_first_name: anna.first_name,
      patient_last_name: anna.last_name,
      patient_dob: anna.dob,
      request_type: 'prescription',
      urgency: 'normal',
    });
    assert.equal(created.status, 200, JSON.stringify(created.body));
    const mine = (await get(fx.a, '/requests')).find((r) => r.id === created.body.id);
    const arrived = await eventually(
      async () => (await get(fx.b, '/requests?direction=incoming')).find((r) => r.remote_ref === mine.remote_ref),
      { what: 'the request at B' },
    );
    assert.deepEqual(
      [arrived.partner_id, arrived.patient_last_name, arrived.request_type, arrived.status],
      [fx.b.partnerId, 'Muster', 'prescription', 'received'],
    );
  });

  it('a further user with the role "user" logs in on A with its own session', async () => {
    const user = await fx.a.addUser({ email: 'paula@sonnenschein.example', name: 'Paula Pflege' });
    const me = await fx.a.call('GET', '/me', undefined, user.token);
    assert.equal(me.status, 200);
    assert.deepEqual([me.body.email, me.body.role], ['paula@sonnenschein.example', 'user']);
    // An administrator's route stays closed to it.
    const refused = await fx.a.call('POST', `/partners/${fx.a.partnerId}/assignments`, { employee_email: user.email }, user.token);
    assert.equal(refused.status, 403);
  });

  it("the page opens logged in on A's server", async () => {
    const page = await openAs(browser, fx.a);
    await page.getByRole('button', { name: 'Abmelden' }).waitFor();
    await page.getByText(fx.a.name).first().waitFor();
    assert.equal(await page.getByText('Anmelden', { exact: true }).count(), 0);
    await page.context().close();
  });
});
