// Partners, organisation, automations, settings and the relay bar in Debian's Chromium,
// against care service A (the page's own side) and practice B of
// two-orgs.mjs; what the practice does goes through B's API. Berlin time.
// The tests run in file order and build on each other's changes.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { Kernhalle, freePort, pageWait, sleep, tempDir, totp } from './support.mjs';
import { eventually } from './two-orgs.mjs';
import { calls, createAtA, ok, openOrders, requestFor, screensOnTwoOrgs, uploadByB } from './orders-support.mjs';

const ADMIN_ONLY = 'nur Administratoren dürfen diese Aktion ausführen';
let browser;
let fx;
let third;

screensOnTwoOrgs((started) => ({ browser, fx } = started), { stopFirst: () => third?.stop() });

const button = (scope, name, exact = true) => scope.getByRole('button', { name, exact });
const dialog = (page, name) => page.getByRole('dialog', { name });
const card = (page, name) => page.getByRole('article', { name, exact: true });

// A moment of today as the page says it: "16:20", Berlin time.
const berlinTime = (text) => new Intl.DateTimeFormat('de-DE', { hour: '2-digit', minute: '2-digit', timeZone: 'Europe/Berlin' }).format(new Date(text));

// A third organisation, a practice that has published itself on the same
// relay but is no partner of A yet.
async function startThirdPractice() {
  const dir = tempDir('third-practice-');
  mkdirSync(join(dir, 'orgdata'));
  third = new Kernhalle({
    port: await freePort(),
    dataDir: join(dir, 'orgdata'),
    env: {
      ORG_RELAY_URL: fx.relay.url,
      ORG_TEST_EXTRA_CA_FILE: fx.relay.caFile,
      ORG_TEST_RELAY_CONFIG_URL: `http://127.0.0.1:${await freePort()}/relay.json`,
      ORG_TEST_RELAY_INTERVAL_SECS: '1',
    },
  });
  await third.start();
  const setup = await ok(
    third.call('POST', '/setup', {
      org_name: 'Praxis Łucja Şahin',
      org_type: 'praxis',
      admin_email: 'sahin@praxis.example',
      admin_name: 'Łucja Şahin',
      admin_password: 'praxis-sahin-1',
    }),
    'set-up of the third practice',
  );
  await ok(third.call('POST', '/relay/sync-now', undefined, setup.token), 'publish the third practice');
  return (await ok(third.call('GET', '/identity', undefined, setup.token), 'identity')).fingerprint;
}

describe('partners', () => {
  it("B's card shows its figures and the limit B sets for A; relay bar and own fingerprint", async () => {
    const page = await openOrders(browser, fx.a, { path: '/partner' });
    const b = card(page, 'Praxis Dr. Adler');
    await b.getByText('Arztpraxis', { exact: true }).waitFor();
    await b.getByText('unbegrenzt').waitFor();
    await page.getByText('Mit Relay verbunden').waitFor();
    assert.equal(await page.getByTestId('own-fingerprint').textContent(), fx.a.fingerprint);

    const aAtB = fx.b.partnerId;
    await ok(fx.b.call('PUT', `/partners/${aAtB}/request-limit`, { max_open_requests: 5 }), 'limit at B');
    await eventually(
      async () => (await fx.a.call('GET', '/partner-request-limits')).body.some((l) => l.max_open_requests === 5),
      { what: 'limit at A' },
    );
    await page.reload();
    await card(page, 'Praxis Dr. Adler').getByText('max. 5 gleichzeitig offen').waitFor();

    await button(page, 'Jetzt synchronisieren').click();
    await page.getByText(/^(Nichts Neues\.|Verschickt: \d+ · Abgeholt: \d+)$/).waitFor();
  });

  it('adding: an unknown fingerprint shows the publish hint, keys of 63 hex digits send nothing, a published practice is found', async () => {
    const fingerprint = await startThirdPractice();
    const page = await openOrders(browser, fx.a, { path: '/partner' });
    await button(page, 'Partner hinzufügen').click();
    const d = dialog(page, 'Partner hinzufügen');

    await d.getByLabel('Fingerprint des Partners').fill('0000-1111-2222-3333');
    await button(d, 'Hinzufügen').click();
    await d.getByText('Fingerprint nicht gefunden. Hat sich der Partner schon veröffentlicht').waitFor();

    await button(d, 'Manuell mit Schlüsseln').click();
    await d.getByLabel('Name der Praxis').fill('Praxis Tippfehler');
    await d.getByLabel('X25519-Schlüssel (64 Hex)').fill('a'.repeat(63));
    await d.getByLabel('Ed25519-Schlüssel (64 Hex)').fill('b'.repeat(64));
    await button(d, 'Hinzufügen').click();
    await d.getByText('Beide Schlüssel müssen exakt 64 Hex-Zeichen lang sein.').waitFor();
    assert.equal(calls(page, 'POST', '/partners').length, 0);

    await button(d, 'Per Fingerprint (empfohlen)').click();
    await d.getByLabel('Fingerprint des Partners').fill(`  ${fingerprint} `);
    // The practice's entry reaches the relay directory within a few seconds.
    const found = d.getByText('Gefunden: Praxis Łucja Şahin (Arztpraxis)');
    await eventually(async () => {
      await button(d, 'Hinzufügen').click();
      await found.or(d.getByText('Fingerprint nicht gefunden.', { exact: false })).waitFor();
      return found.isVisible();
    }, { what: 'the third practice in the relay directory' });
    await d.waitFor({ state: 'detached' });
    await card(page, 'Praxis Łucja Şahin').getByText('unbegrenzt').waitFor();
    assert.equal(calls(page, 'POST', '/partners/lookup').at(-1).json.fingerprint, fingerprint);
  });

  it('contact is saved trimmed and shown; the partner page counts all patients while a filter is on; star and assignment', async () => {
    const page = await openOrders(browser, fx.a, { path: '/partner' });
    const b = card(page, 'Praxis Dr. Adler');
    await button(b, 'Bearbeiten: Praxis Dr. Adler').click();
    await b.getByLabel('Ansprechpartner').fill('  Frau Roth ');
    await b.getByLabel('Telefon / E-Mail').fill('030 1234');
    await button(b, 'Speichern').click();
    await b.getByText('030 1234').waitFor();
    const saved = (await fx.a.call('GET', '/partners')).body.find((p) => p.id === fx.a.partnerId);
    assert.equal(saved.contact_name, 'Frau Roth');

    await b.getByRole('link', { name: 'Gemeinsame Patienten ansehen' }).click();
    await page.getByRole('heading', { name: 'Praxis Dr. Adler' }).waitFor();
    const list = page.getByTestId('shared-patients');
    assert.deepEqual(await list.locator('li > div > div > span:first-child').allTextContents(), [
      'Beispiel, Bernd',
      'Klein, Clara',
      'Muster, Anna',
    ]);
    const anna = list.locator('li', { hasText: 'Muster, Anna' });
    await button(anna, 'Favorit').click();
    await eventually(async () => (await anna.getByRole('button', { name: 'Favorit' }).getAttribute('aria-pressed')) === 'true');
    const annaAtA = (await fx.a.call('GET', '/patients-all')).body.find((p) => p.id === fx.patients[0].a);
    assert.equal(annaAtA.is_favorite, true);
    await page.getByLabel('Filter').selectOption('favoriten');
    assert.deepEqual(await list.locator('li > div > div > span:first-child').allTextContents(), ['Muster, Anna']);
    await page.getByText('3 gemeinsame Patient(en) · 0 offene Anfrage(n)').waitFor();

    const nurse = await fx.a.addUser({ email: 'zuweisung@sonnenschein.example', name: 'Zora Zuweisung', role: 'pflegefachkraft' });
    await page.reload();
    await page.getByLabel('Mitarbeiter hinzufügen…').selectOption({ label: 'Zora Zuweisung · Pflegefachkraft' });
    await button(page, 'Zuweisen').click();
    await page.getByLabel('Zugewiesene Mitarbeiter').getByText('Zora Zuweisung').waitFor();
    assert.deepEqual((await fx.a.call('GET', `/partners/${fx.a.partnerId}/assignments`)).body.sort(), [fx.a.admin.email, nurse.email].sort());
    // Everyone is assigned now: no choice left to offer.
    assert.equal(await page.getByLabel('Mitarbeiter hinzufügen…').count(), 0);
  });
});

describe('organisation', () => {
  it('adds a user; a short password and a duplicate are refused with the fields kept; the certificate export writes tls_cert.pem', async () => {
    const page = await openOrders(browser, fx.a, { path: '/organisation' });
    const add = page.getByRole('region', { name: 'Nutzer hinzufügen' });
    await add.getByLabel('Name').fill('Otto Neu');
    await add.getByLabel('E-Mail').fill('  Otto.Neu@Sonnenschein.Example ');
    await add.getByLabel('Passwort').fill('1234567');
    await button(add, 'Nutzer anlegen').click();
    await add.getByText('Das Passwort muss mindestens 8 Zeichen haben.').waitFor();
    assert.equal(calls(page, 'POST', '/users').length, 0);

    await add.getByLabel('Passwort').fill('12345678');
    await add.getByLabel('Rolle').selectOption('pdl');
    await button(add, 'Nutzer anlegen').click();
    await add.getByText('Nutzer „Otto Neu“ wurde angelegt.').waitFor();
    assert.equal(calls(page, 'POST', '/users')[0].json.email, 'otto.neu@sonnenschein.example');
    assert.equal(await add.getByLabel('Name').inputValue(), '');
    await page.getByRole('region', { name: 'Pflegedienstleitung' }).getByText('Otto Neu').waitFor();

    await add.getByLabel('Name').fill('Otto Doppelt');
    await add.getByLabel('E-Mail').fill('otto.neu@sonnenschein.example');
    await add.getByLabel('Passwort').fill('12345678');
    await button(add, 'Nutzer anlegen').click();
    await add.getByText('diese E-Mail existiert bereits').waitFor();
    assert.equal(await add.getByLabel('Name').inputValue(), 'Otto Doppelt');
    assert.equal(await add.getByLabel('Passwort').inputValue(), '12345678');

    await button(page, 'Zertifikat exportieren').click();
    await eventually(async () => page.shell.writes.includes('veltrano-zertifikat.pem'), { what: 'certificate written' });
    assert.deepEqual(
      readFileSync(join(page.shell.folder, 'veltrano-zertifikat.pem')),
      readFileSync(join(fx.a.server.dataDir, 'tls_cert.pem')),
    );
  });

  it('counts partners and patients per user and deactivates and reactivates a user', async () => {
    await ok(
      fx.a.call('POST', '/patients/responsibility', {
        first_name: 'Clara', last_name: 'Klein', dob: '1945-06-15',
        primary_employee_email: fx.a.admin.email, deputy_employee_email: 'otto.neu@sonnenschein.example',
      }),
      'responsibility',
    );
    const page = await openOrders(browser, fx.a, { path: '/organisation' });
    const admin = card(page, fx.a.admin.name);
    await admin.getByText('Partner 1', { exact: true }).waitFor();
    await admin.getByText('Patienten 1').waitFor();
    await card(page, 'Otto Neu').getByText('Patienten 1').waitFor();

    const row = page.getByTestId('manage-users').getByRole('listitem', { name: 'otto.neu@sonnenschein.example' });
    await button(row, 'Deaktivieren').click();
    await card(page, 'Otto Neu').getByText('Deaktiviert').waitFor();
    await button(row, 'Reaktivieren').click();
    await button(row, 'Deaktivieren').waitFor();
    const self = page.getByTestId('manage-users').getByRole('listitem', { name: fx.a.admin.email });
    await button(self, 'Deaktivieren').click();
    await page.getByText('Sie können Ihr eigenes Konto nicht deaktivieren').waitFor();
  });
});

describe('automations', () => {
  it('creates one with a catalogue item with variant and a free item, items_json byte-exact; pause, resume, delete', async () => {
    const page = await openOrders(browser, fx.a, { path: '/automationen' });
    await page.getByText('Noch keine Automationen').waitFor();
    await button(page, 'Neue Automation').click();
    const d = dialog(page, 'Neue Automation');
    await d.getByLabel('Praxis', { exact: true }).selectOption({ label: 'Praxis Dr. Adler' });
    await d.getByLabel('Patient', { exact: true }).selectOption({ label: 'Klein, Clara · geb. 15.06.1945' });
    await d.getByPlaceholder('Medikament, Wirkstoff oder Handelsname suchen…').fill('delix');
    await button(d, /^Ramipril 5 mg/, false).click();
    await d.getByLabel('Art der Position').selectOption({ label: 'Hilfsmittel' });
    await d.getByLabel('Freie Position').fill('  Rollator ');
    await button(d, 'Hinzufügen').click();
    await button(d, 'Alle 14 Tage').click();
    await d.getByLabel('Vollautomatisch').check();
    await button(d, 'Automation erstellen').click();
    await d.waitFor({ state: 'detached' });

    const [body] = calls(page, 'POST', '/automations').map((c) => c.json);
    assert.equal(
      body.items_json,
      '[{"art":"prescription","beschreibung":"Ramipril 5 mg","catalogItemId":"cat-ramipril","gewaehlteVariante":"5 mg"},{"art":"aids","beschreibung":"Rollator"}]',
    );
    assert.equal(body.name, 'Ramipril 5 mg, Rollator');
    assert.equal(body.intervall_tage, 14);
    assert.equal(body.sicherheitsmodus, 'vollautomatisch');
    assert.equal(body.partner_id, fx.a.partnerId);

    const row = page.getByRole('row', { name: /Klein, Clara/ });
    await row.getByText('Vollautomatisch').waitFor();
    await button(row, 'Pausieren').click();
    await row.getByText('Pausiert').waitFor();
    const [paused] = (await fx.a.call('GET', '/automations')).body;
    assert.equal(paused.status, 'pausiert');
    // Each action goes out with the version the one before answered, the
    // list never loaded in between (every load of it would wait here): the
    // deletion right after resuming is not refused as a change meanwhile.
    const held = [];
    const sent = [];
    const automationCalls = (url) => url.pathname.startsWith('/api/automations');
    await page.route(automationCalls, (route) => {
      const request = route.request();
      if (request.method() === 'GET') return held.push(route);
      sent.push({ method: request.method(), ifMatch: request.headers()['if-match'] });
      return route.fallback();
    });
    await button(row, 'Fortsetzen').click();
    await row.getByText('Aktiv', { exact: true }).waitFor();
    const [stored] = (await fx.a.call('GET', '/automations')).body;
    assert.equal(stored.status, 'aktiv');
    await button(row, 'Löschen').click();
    const confirm = dialog(page, 'Automation löschen');
    await confirm.getByText('Automation "Ramipril 5 mg, Rollator" für Klein, Clara wirklich löschen?').waitFor();
    await button(confirm, 'Löschen').click();
    await page.getByText('Noch keine Automationen').waitFor();
    assert.deepEqual(sent, [
      { method: 'PUT', ifMatch: `"${paused.updated_at}"` },
      { method: 'DELETE', ifMatch: `"${stored.updated_at}"` },
    ]);
    assert.equal(held.length, 0);
    await page.unroute(automationCalls);
    assert.equal(await page.getByText('Inzwischen geändert').count(), 0);
    assert.deepEqual((await fx.a.call('GET', '/automations')).body, []);
  });

  it('practices that cannot be loaded are said and loaded again; a practice with only patients whose insurance proof is not confirmed preselects the first and shows the red box', async () => {
    const thirdId = (await fx.a.call('GET', '/partners')).body.find((p) => p.name === 'Praxis Łucja Şahin').id;
    await ok(fx.a.call('POST', '/patients', { first_name: 'Dora', last_name: 'Dicht', dob: '1950-01-01', assigned_partner_id: thirdId }), 'POST /patients');
    const page = await openOrders(browser, fx.a, { path: '/automationen' });
    // The practices cannot be loaded: the dialog says so, not that there are
    // no shared patients, and loads them again.
    await page.route('**/api/partners', (route) => route.abort('connectionrefused'));
    await page.reload();
    await button(page, 'Neue Automation').click();
    const failed = dialog(page, 'Neue Automation');
    await failed.getByText('Praxen konnten nicht geladen werden.').waitFor();
    assert.equal(await failed.getByText('Keine gemeinsamen Patienten', { exact: false }).count(), 0);
    await page.unroute('**/api/partners');
    await button(failed, 'Erneut versuchen').click();
    await failed.getByLabel('Patient', { exact: true }).waitFor();
    await page.keyboard.press('Escape');
    await failed.waitFor({ state: 'detached' });
    // Opened while the practices still load: it takes the first when they come.
    let release;
    const released = new Promise((resolve) => (release = resolve));
    await page.route('**/api/partners', async (route) => {
      await released;
      await route.fallback();
    });
    await page.reload();
    await button(page, 'Neue Automation').click();
    const d = dialog(page, 'Neue Automation');
    await d.waitFor();
    assert.equal(await d.getByText('Keine gemeinsamen Patienten', { exact: false }).count(), 0);
    release();
    // B's patients: the locked one is offered but cannot be chosen, a free one is preselected.
    await d.getByLabel('Patient', { exact: true }).waitFor().catch(async (e) => {
      throw new Error(`${e.message}\n${await d.textContent()}`);
    });
    assert.equal(await d.getByRole('option', { name: 'Beispiel, Bernd · geb. 20.11.1938 · gesperrt' }).isDisabled(), true);
    assert.notEqual(await d.getByLabel('Patient', { exact: true }).inputValue(), fx.patients[1].a);

    await d.getByLabel('Praxis', { exact: true }).selectOption({ label: 'Praxis Łucja Şahin' });
    await d.getByText('Für diesen Patienten liegt noch kein von der Praxis bestätigter Versicherungsnachweis vor.', { exact: false }).waitFor();
    assert.equal(await d.getByRole('option', { name: 'Dicht, Dora · geb. 01.01.1950 · gesperrt' }).count(), 1);
    assert.equal(await button(d, 'Automation erstellen').isDisabled(), true);
    assert.equal(await d.getByPlaceholder('Medikament, Wirkstoff oder Handelsname suchen…').count(), 0);
  });
});

describe('roles', () => {
  it('a "pflegefachkraft" sees no administrator control, and the server refuses the same requests with 403 and changes nothing', async () => {
    const nurse = await fx.a.addUser({ email: 'pflege@sonnenschein.example', name: 'Paula Pflege', role: 'pflegefachkraft' });
    const page = await openOrders(browser, fx.a, { path: '/organisation', token: nurse.token });
    await page.getByRole('region', { name: 'Pflegefachkraft' }).getByText('Paula Pflege').waitFor();
    for (const text of ['Zweites Gerät koppeln', 'Nutzer hinzufügen', 'Nutzer verwalten']) assert.equal(await page.getByText(text).count(), 0);

    await page.goto(page.url().replace(/#.*/, '#/einstellungen'));
    await page.getByText('Nur Administratoren können die Server-Verbindung ändern.').waitFor();
    await page.getByTestId('wg-list').getByText('Nur Admins').waitFor();
    assert.equal(await page.getByLabel('Manuelle Adresse (leer lassen für automatisch)').count(), 0);

    await page.goto(page.url().replace(/#.*/, `#/partner/${fx.a.partnerId}`));
    await page.getByLabel('Zugewiesene Mitarbeiter').waitFor();
    assert.equal(await button(page, 'Entfernen').count(), 0);
    assert.equal(await page.getByLabel('Mitarbeiter hinzufügen…').count(), 0);

    const before = {
      users: (await fx.a.call('GET', '/users')).body,
      relay: (await fx.a.call('GET', '/settings/relay')).body,
      wgs: (await fx.a.call('GET', '/wgs')).body,
      assignments: (await fx.a.call('GET', `/partners/${fx.a.partnerId}/assignments`)).body,
    };
    const refused = [
      ['POST', '/users', { email: 'x@sonnenschein.example', display_name: 'X', role: 'admin', password: '12345678' }],
      ['PUT', `/users/${encodeURIComponent(fx.a.admin.email)}/active`, { active: false }],
      ['PUT', '/settings/relay', { url: 'https://relay.invalid' }],
      ['DELETE', `/wgs/${fx.a.wgId}`],
      ['POST', `/partners/${fx.a.partnerId}/assignments`, { employee_email: nurse.email }],
      ['DELETE', `/partners/${fx.a.partnerId}/assignments/${encodeURIComponent(fx.a.admin.email)}`],
    ];
    for (const [method, path, body] of refused) {
      const r = await fx.a.call(method, path, body, nurse.token);
      assert.deepEqual([method, path, r.status, r.body?.error], [method, path, 403, ADMIN_ONLY]);
    }
    assert.deepEqual(
      {
        users: (await fx.a.call('GET', '/users')).body,
        relay: (await fx.a.call('GET', '/settings/relay')).body,
        wgs: (await fx.a.call('GET', '/wgs')).body,
        assignments: (await fx.a.call('GET', `/partners/${fx.a.partnerId}/assignments`)).body,
      },
      before,
    );
  });
});

describe('settings', () => {
  it('two-factor codes on with an oathtool code, a wrong password keeps the session, off with the right one', async () => {
    const page = await openOrders(browser, fx.a, { path: '/einstellungen' });
    const tf = page.getByTestId('two-factor');
    await button(tf, 'Einrichten').click();
    const grouped = await tf.getByTestId('mfa-secret').textContent();
    const secret = grouped.replaceAll(' ', '');
    assert.ok(grouped.split(' ').every((g) => g.length <= 4));
    const field = tf.getByLabel('Code aus der App (6-stellig)');
    await field.pressSequentially('12 a-3');
    assert.equal(await field.inputValue(), '123');
    await field.fill(await totp(secret));
    await button(tf, 'Aktivieren').click();
    await tf.getByText('Zwei-Faktor-Auth ist jetzt aktiv.').waitFor();
    assert.equal((await fx.a.call('GET', '/mfa/status')).body.enabled, true);
    await page.getByText('Aktiv', { exact: true }).first().waitFor();

    await tf.getByLabel('Passwort zur Bestätigung').fill('falsches-passwort');
    await button(tf, 'Zwei-Faktor-Auth deaktivieren').click();
    await tf.getByText(/^Passwort falsch\.?$/).waitFor();
    assert.ok(await page.evaluate(() => localStorage.getItem('token')));
    assert.equal((await fx.a.call('GET', '/mfa/status')).body.enabled, true);

    await tf.getByLabel('Passwort zur Bestätigung').fill(fx.a.admin.password);
    await button(tf, 'Zwei-Faktor-Auth deaktivieren').click();
    await tf.getByText('Zwei-Faktor-Auth wurde deaktiviert.').waitFor();
    assert.equal((await fx.a.call('GET', '/mfa/status')).body.enabled, false);
  });

  it('export writes the PDF, with the WG and the stored documents; anonymisation removes the patient group; the audit log loads once', async () => {
    await createAtA(fx, fx.patients[2]);
    // Anna lives in the WG Sonnenhof; the practice put a document to her order.
    const anna = fx.patients[0];
    const ordered = await createAtA(fx, anna, { description: 'Ramipril 5 mg' });
    await uploadByB(fx, ordered, 'Rezept Muster Juni.pdf');
    await eventually(async () => (await fx.a.call('GET', `/requests/${ordered.id}/attachments`)).body.length === 1, { what: 'the document at A' });
    const page = await openOrders(browser, fx.a, { path: '/einstellungen' });
    const row = page.getByTestId('data-protection-list').getByRole('listitem', { name: 'Klein, Clara' });
    await row.getByText('15.06.1945 · 1 Anfrage(n)').waitFor();
    // The PDF writer is a chunk of its own that only the first export fetches.
    const pdfChunkLoaded = () =>
      page.evaluate(() => performance.getEntriesByType('resource').some((e) => /patientExportPdf/.test(e.name)));
    assert.equal(await pdfChunkLoaded(), false);
    await button(row, 'Exportieren').click();
    const pdfName = 'export-Klein-Clara-1945-06-15.pdf';
    await eventually(async () => page.shell.writes.includes(pdfName), { what: 'the export written' });
    assert.equal(readFileSync(join(page.shell.folder, pdfName)).subarray(0, 5).toString(), '%PDF-');
    assert.equal(await pdfChunkLoaded(), true);
    // Read back as a reader of the file sees it.
    const annaRow = page.getByTestId('data-protection-list').getByRole('listitem', { name: 'Muster, Anna' });
    await button(annaRow, 'Exportieren').click();
    const annaPdf = 'export-Muster-Anna-1940-02-03.pdf';
    await eventually(async () => page.shell.writes.includes(annaPdf), { what: "Anna's export written" });
    const exported = execFileSync('pdftotext', [join(page.shell.folder, annaPdf), '-'], { encoding: 'utf8' }).replace(/\s+/g, ' ');
    assert.ok(exported.includes('WG Sonnenhof, Lindenweg 1, 12345 Adorf'), exported);
    assert.ok(exported.includes('Rezept Muster Juni.pdf'), exported);
    // A write the desktop program refuses is said in its words, not as a
    // bare "Export fehlgeschlagen.".
    const refusal = 'Datei konnte nicht geschrieben werden: Kein Speicherplatz mehr auf dem Datenträger';
    page.shell.refuseWrite = refusal;
    await button(annaRow, 'Exportieren').click();
    await page.getByText(refusal, { exact: true }).waitFor();
    assert.equal(await page.getByText('Export fehlgeschlagen.').count(), 0);
    await button(row, 'Löschen').click();
    const confirm = dialog(page, 'Daten anonymisieren');
    await confirm.getByText('Personenbezogene Daten von Clara Klein unwiderruflich anonymisieren?', { exact: false }).waitFor();
    await button(confirm, 'Anonymisieren').click();
    await page.getByText('Daten von Clara Klein wurden anonymisiert.').waitFor();
    assert.equal(await row.count(), 0);
    assert.equal((await fx.a.call('GET', '/patients')).body.some((p) => p.last_name === 'Klein'), false);

    await button(page, 'Audit-Protokoll anzeigen').click();
    await page.getByTestId('audit-log').waitFor();
    await button(page, 'Audit-Protokoll anzeigen').click();
    await sleep(300);
    assert.equal(calls(page, 'GET', '/audit-log').length, 1);
  });

  // About 3 s: one held anonymisation, another row's export beside it.
  it("a row's anonymisation runs once: another row's export beside it leaves its buttons off, and pressing them sends nothing", async () => {
    const rita = { first_name: 'Rita', last_name: 'Reihe', dob: '1947-07-07' };
    const otto = { first_name: 'Otto', last_name: 'Ordnung', dob: '1949-09-09' };
    for (const p of [rita, otto]) await ok(fx.a.call('POST', '/requests', requestFor(fx, p)), 'POST /requests');
    const erasures = async () => (await ok(fx.a.call('GET', '/audit-log?limit=500'), 'GET /audit-log')).filter((e) => e.action === 'patient.erase').length;
    const before = await erasures();
    const page = await openOrders(browser, fx.a, { path: '/einstellungen' });
    const list = page.getByTestId('data-protection-list');
    const ritaRow = list.getByRole('listitem', { name: 'Reihe, Rita' });
    const ottoRow = list.getByRole('listitem', { name: 'Ordnung, Otto' });
    await ritaRow.waitFor();
    let release;
    const released = new Promise((resolve) => (release = resolve));
    await page.route('**/api/patients/erase', async (route) => {
      await released;
      await route.fallback();
    });
    await button(ritaRow, 'Löschen').click();
    await button(dialog(page, 'Daten anonymisieren'), 'Anonymisieren').click();
    await eventually(async () => calls(page, 'POST', '/patients/erase').length === 1, { what: 'the anonymisation sent' });

    await button(ottoRow, 'Exportieren').click();
    await eventually(async () => page.shell.writes.includes('export-Ordnung-Otto-1949-09-09.pdf'), { what: "the other row's export" });
    // The row's buttons come back once the page has taken the written file's answer.
    await eventually(async () => !(await button(ottoRow, 'Exportieren').isDisabled()), { what: "the other row's buttons back" });
    // The other row's action has ended; this row's still runs, its buttons stay off.
    assert.equal(await button(ritaRow, 'Löschen').isDisabled(), true);
    assert.equal(await button(ritaRow, 'Exportieren').isDisabled(), true);
    await button(ritaRow, 'Löschen').click({ force: true });
    await pageWait(page, 100);
    assert.equal(await dialog(page, 'Daten anonymisieren').count(), 0);

    release();
    await page.getByText('Daten von Rita Reihe wurden anonymisiert.').waitFor();
    assert.equal(calls(page, 'POST', '/patients/erase').length, 1);
    assert.equal(await erasures(), before + 1);
    await page.context().close();
  });

  it('the audit log names each action in German, logins and changes alike, never as stored', async () => {
    const refused = await fx.a.call('POST', '/login', { email: fx.a.admin.email, password: 'nicht-das-passwort' });
    assert.equal(refused.status, 401);
    await ok(fx.a.call('POST', '/login', { email: fx.a.admin.email, password: fx.a.admin.password }), 'POST /login');
    await createAtA(fx, fx.patients[1]);
    const stored = new Set((await ok(fx.a.call('GET', '/audit-log?limit=200'), 'GET /audit-log')).map((e) => e.action));
    for (const action of ['login_success', 'login_failed', 'request.create']) assert.ok(stored.has(action), action);

    const page = await openOrders(browser, fx.a, { path: '/einstellungen' });
    await button(page, 'Audit-Protokoll anzeigen').click();
    const log = page.getByTestId('audit-log');
    await log.getByText('Anmeldung fehlgeschlagen', { exact: false }).first().waitFor();
    const text = (await log.innerText()).replace(/[\u2066-\u2069]/g, '');
    for (const line of [/· Anmeldung$/m, /· Anmeldung fehlgeschlagen$/m, /· Anfrage erstellt$/m]) assert.match(text, line);
    for (const action of stored) assert.ok(!text.includes(`· ${action}`), `"${action}" shown as stored`);
    await page.context().close();
  });

  it('deleting a living group counts down 5 s to 1 s, says the patients stay, and they do', async () => {
    const page = await openOrders(browser, fx.a, { path: '/einstellungen' });
    const wg = page.getByTestId('wg-list').getByRole('listitem', { name: 'WG Sonnenhof' });
    await wg.getByText('Lindenweg 1, 12345, Adorf').waitFor();
    // Every state of the button is noted from before the dialog opens, as
    // the page changes it: a look that starts later can miss the first second.
    await page.evaluate(() => {
      const labels = [];
      window.__deleteLabels = labels;
      const note = () => {
        const b = [...document.querySelectorAll('[role=dialog] button')].find((x) => x.textContent.startsWith('Endgültig löschen'));
        if (!b) return;
        const entry = `${b.textContent}|${b.disabled}`;
        if (labels.at(-1) !== entry) labels.push(entry);
        if (!b.disabled) observer.disconnect();
      };
      const observer = new MutationObserver(note);
      observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    });
    await button(wg, 'Löschen').click();
    const d = dialog(page, 'Wohngemeinschaft löschen');
    await d.getByText('Die Patienten dieser Wohngemeinschaft werden nicht gelöscht', { exact: false }).waitFor();
    await page.waitForFunction(() => window.__deleteLabels.at(-1)?.endsWith('|false'), null, { timeout: 15_000 });
    const seen = await page.evaluate(() => window.__deleteLabels);
    assert.deepEqual(seen, [
      'Endgültig löschen (5s)|true',
      'Endgültig löschen (4s)|true',
      'Endgültig löschen (3s)|true',
      'Endgültig löschen (2s)|true',
      'Endgültig löschen (1s)|true',
      'Endgültig löschen|false',
    ]);
    const patientsBefore = (await fx.a.call('GET', '/patients-all')).body.map((p) => p.id).sort();
    await button(d, 'Endgültig löschen').click();
    await page.getByText('Wohngemeinschaft „WG Sonnenhof“ wurde gelöscht.').waitFor();
    await page.getByText('Noch keine Wohngemeinschaft angelegt.').waitFor();
    assert.deepEqual((await fx.a.call('GET', '/wgs')).body, []);
    assert.deepEqual((await fx.a.call('GET', '/patients-all')).body.map((p) => p.id).sort(), patientsBefore);

    // The group's patients are in single care now: one group of that name, and its chip counts them all.
    const care = await openOrders(browser, fx.a, { path: '/versorgung' });
    const single = care.getByTestId('care-group').filter({ has: care.getByText('Einzelversorgung', { exact: true }) });
    await single.first().waitFor();
    assert.equal(await single.count(), 1);
    assert.match(await single.innerText(), new RegExp(`${patientsBefore.length} Patienten`));
    assert.match(await care.getByTestId('patient-chips').getByRole('button', { name: /Nur Einzelversorgung/ }).innerText(), new RegExp(`${patientsBefore.length}$`));
    await care.context().close();
  });

  it('relay address: an override shows as manual with a reset, an empty field and the reset go back to automatic', async () => {
    const page = await openOrders(browser, fx.a, { path: '/einstellungen' });
    const relay = page.getByTestId('relay-address');
    await relay.getByText('Automatisch erkannt').waitFor();
    assert.equal(await button(relay, 'Zurücksetzen auf automatisch').count(), 0);
    const field = relay.getByLabel('Manuelle Adresse (leer lassen für automatisch)');
    assert.equal(await field.inputValue(), fx.relay.url);

    await field.fill(`  ${fx.relay.url}  `);
    await button(relay, 'Speichern').click();
    await relay.getByText('Gespeichert.').waitFor();
    await relay.getByText('Manuell eingestellt').waitFor();
    assert.equal(calls(page, 'PUT', '/settings/relay').at(-1).json.url, fx.relay.url);
    await button(relay, 'Zurücksetzen auf automatisch').click();
    await relay.getByText('Auf automatische Erkennung zurückgesetzt.').waitFor();
    await relay.getByText('Automatisch erkannt').waitFor();
    assert.equal(calls(page, 'PUT', '/settings/relay').at(-1).json.url, null);

    await field.fill(fx.relay.url);
    await button(relay, 'Speichern').click();
    await relay.getByText('Manuell eingestellt').waitFor();
    await field.fill('');
    await button(relay, 'Speichern').click();
    await relay.getByText('Automatisch erkannt').waitFor();
    assert.equal(calls(page, 'PUT', '/settings/relay').at(-1).json.url, null);
    assert.equal(await button(relay, 'Zurücksetzen auf automatisch').count(), 0);
    // Without an override the server downloads the relay configuration, which
    // nobody serves here: no address, and the card says so.
    assert.deepEqual((await fx.a.call('GET', '/settings/relay')).body, { url: null, is_override: false });
    await relay.getByText('— kein Relay konfiguriert —').waitFor();
  });
});

describe('relay bar', () => {
  // The relay cannot be reached (the address points where nothing listens):
  // what A queues for B waits, and the partners screen says so, also after a
  // sync by hand, instead of "Nichts Neues.". The person types the right
  // address in the settings, syncs, and the line is gone: B has the group.
  it('says what waits for the relay instead of "Nichts Neues" until it is sent', async () => {
    await ok(fx.a.call('PUT', '/settings/relay', { url: `https://127.0.0.1:${await freePort()}` }), 'relay away');
    await ok(fx.a.call('POST', '/wgs', { name: 'WG Wartestelle', ort: 'Adorf' }), 'POST /wgs');
    // Earlier tests left A without a relay a while, so more may wait.
    const status = await ok(fx.a.call('GET', '/relay/status'), 'GET /relay/status');
    assert.ok(status.waiting >= 1, JSON.stringify(status));
    const since = berlinTime(status.oldest_waiting_since);
    const line =
      status.waiting === 1
        ? `1 Nachricht wartet auf Versand, seit ${since}`
        : `${status.waiting} Nachrichten warten auf Versand, älteste seit ${since}`;

    const page = await openOrders(browser, fx.a, { path: '/partner' });
    const backlog = page.getByTestId('relay-backlog');
    await backlog.getByText(line, { exact: true }).waitFor();
    // Nobody answers at that address: the bar says since when, not "connected".
    const away = await eventually(async () => (await ok(fx.a.call('GET', '/relay/status'), 'GET /relay/status')).unreachable_since, {
      what: 'the relay found unreachable',
    });
    await page.getByTestId('relay-bar').getByText(`Relay nicht erreichbar seit ${berlinTime(away)}`, { exact: true }).waitFor({ timeout: 20_000 });
    assert.equal(await page.getByText('Mit Relay verbunden').count(), 0);
    await button(page, 'Jetzt synchronisieren').click();
    await button(page, 'Jetzt synchronisieren').waitFor();
    assert.equal(calls(page, 'POST', '/relay/sync-now').length, 1);
    await backlog.getByText(line, { exact: true }).waitFor();
    assert.equal(await page.getByText('Nichts Neues.').count(), 0);

    await page.goto(page.url().replace(/#.*/, '#/einstellungen'));
    const relay = page.getByTestId('relay-address');
    const field = relay.getByLabel('Manuelle Adresse (leer lassen für automatisch)');
    await field.fill('');
    await field.pressSequentially(fx.relay.url);
    await button(relay, 'Speichern').click();
    await relay.getByText('Gespeichert.').waitFor();

    await page.goto(page.url().replace(/#.*/, '#/partner'));
    await page.getByText('Mit Relay verbunden').waitFor();
    await button(page, 'Jetzt synchronisieren').click();
    // The loop may have sent the rows first, once the address was right.
    await page.getByText(/^(Nichts Neues\.|Verschickt: \d+ · Abgeholt: \d+)$/).waitFor();
    assert.equal(await backlog.count(), 0, await page.getByRole('status').allTextContents().then(String));
    assert.equal((await ok(fx.a.call('GET', '/relay/status'), 'GET /relay/status')).waiting, 0);
    await eventually(async () => (await fx.b.call('GET', '/wgs')).body.some((w) => w.name === 'WG Wartestelle'), {
      what: 'the group at B',
    });
  });

  // The relay stops answering (its calls time out), a change waits, and the
  // bar says since when the relay cannot be reached beside what waits; once
  // the relay is back, "Mit Relay verbunden" and the change reaches B. The
  // home screen's system card, open beside it, says the same at each step.
  it('the relay bar and the home screen during and after an outage of the relay', async () => {
    const page = await openOrders(browser, fx.a, { path: '/partner' });
    const home = await openOrders(browser, fx.a, { path: '/' });
    const bar = page.getByTestId('relay-bar');
    const line = home.getByRole('region', { name: 'Systemstatus' }).getByTestId('relay-line');
    await bar.getByText('Mit Relay verbunden', { exact: true }).waitFor();
    await line.getByText('Mit Relay verbunden', { exact: true }).waitFor();
    fx.relay.pause();
    try {
      await ok(fx.a.call('POST', '/wgs', { name: 'WG Funkloch', ort: 'Adorf' }), 'POST /wgs');
      const away = await eventually(async () => (await ok(fx.a.call('GET', '/relay/status'), 'GET /relay/status')).unreachable_since, {
        what: 'the relay found unreachable',
        timeout: 60_000,
      });
      // Both ask every 15 s.
      const awayText = `Relay nicht erreichbar seit ${berlinTime(away)}`;
      await bar.getByText(awayText, { exact: true }).waitFor({ timeout: 20_000 });
      assert.equal(await bar.getByText('Mit Relay verbunden').count(), 0);
      await bar.getByTestId('relay-backlog').getByText(/^\d+ Nachrichten? (wartet|warten) auf Versand/).waitFor();
      await line.getByText(awayText, { exact: true }).waitFor({ timeout: 20_000 });
      assert.equal(await line.innerText(), awayText);
    } finally {
      fx.relay.resume();
    }
    await bar.getByText('Mit Relay verbunden', { exact: true }).waitFor({ timeout: 60_000 });
    assert.equal(await bar.getByText(/^Relay nicht erreichbar/).count(), 0);
    await line.getByText('Mit Relay verbunden', { exact: true }).waitFor({ timeout: 20_000 });
    assert.equal(await line.innerText(), 'Mit Relay verbunden');
    await eventually(async () => (await fx.b.call('GET', '/wgs')).body.some((w) => w.name === 'WG Funkloch'), { what: 'the group at B', timeout: 60_000 });
    await page.context().close();
    await home.context().close();
  });
});
