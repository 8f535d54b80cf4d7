// The patients screen "/versorgung" in Debian's Chromium, against care
// service A (the page's own side) and practice B of two-orgs.mjs; what the
// practice decides goes through B's API. Berlin time.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { eventually } from './two-orgs.mjs';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { calls, createAtA, dragFilesOnto, filesOnDisk, ok, openOrders, pdfBytes, pdfFiles, screensOnTwoOrgs, testShell } from './orders-support.mjs';
import { PAGE_ORIGIN, loseAnswerOf } from './support.mjs';

let browser;
let fx;

screensOnTwoOrgs((started) => ({ browser, fx } = started));

// A 4×4 PNG, as a practice's scanned plan.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAEElEQVR4nGNQaDgARwzEcQAyUhYB52C8wAAAAABJRU5ErkJggg==', 'base64');

const button = (scope, name, exact = true) => scope.getByRole('button', { name, exact });
const dialog = (page, name) => page.getByRole('dialog', { name });
const pdf = (name) => ({ name, mimeType: 'application/pdf', buffer: pdfBytes(name) });
const slot = (d, label) => d.getByTestId('document-slot').filter({ hasText: label });
const card = (page, name) => page.getByRole('article', { name });

async function patientsAt(org) {
  return ok(org.call('GET', '/patients-all'), 'GET /patients-all');
}

// Opens a top-level panel and one of its sub-groups by their titles.
async function expand(page, group, sub) {
  const panel = page.getByTestId('care-group').filter({ has: page.getByText(group, { exact: true }) }).first();
  await panel.getByRole('button', { name: group }).first().click();
  await panel.getByRole('button', { name: sub }).click();
}

async function fillPatient(d, first, last, dob) {
  await d.getByLabel('Vorname').fill(first);
  await d.getByLabel('Nachname').fill(last);
  await d.getByRole('textbox', { name: 'Geburtsdatum' }).fill(dob);
}

describe('patients', () => {
  it('WG and patient with two documents in slot order reach the practice; its decisions turn the cards', async () => {
    const page = await openOrders(browser, fx.a, { path: '/versorgung' });
    await page.getByRole('heading', { name: 'Versorgung' }).waitFor();

    await button(page, 'WG anlegen').click();
    const w = dialog(page, 'Neue WG anlegen');
    assert.equal(await button(w, 'Speichern').isDisabled(), true);
    await w.getByLabel('Name').fill('  WG Lindenhof ');
    await w.getByLabel('Straße').fill('Lindenweg 3');
    await w.getByLabel('Ort').fill('Hamburg');
    await button(w, 'Speichern').click();
    await w.waitFor({ state: 'detached' });
    const wg = (await ok(fx.a.call('GET', '/wgs'), 'GET /wgs')).find((x) => x.name === 'WG Lindenhof');
    assert.deepEqual([wg.strasse, wg.plz, wg.ort], ['Lindenweg 3', null, 'Hamburg']);

    const panel = page.getByTestId('care-group').filter({ hasText: 'WG Lindenhof' }).first();
    await panel.getByText('Lindenweg 3, Hamburg').waitFor();
    await panel.getByText('0 Patienten').waitFor();
    await button(panel, '+ Patient: WG Lindenhof').click();
    const d = dialog(page, 'Neuen Patienten hinzufügen');
    // One practice: chosen already; the WG of the panel preselected.
    assert.equal(await d.getByLabel('Praxis-Partner').inputValue(), fx.a.partnerId);
    assert.equal(await d.getByLabel('Wohngemeinschaft').inputValue(), wg.id);
    await fillPatient(d, 'Greta', 'Lind', '12.04.1939');
    await d.getByLabel('Notiz zur Aufnahme').fill('Pflegegrad 3');
    // Chosen in the other order; they go in slot order.
    await slot(d, 'Versicherungsnachweis').locator('input[type=file]').setInputFiles(pdf('karte.pdf'));
    await slot(d, 'Arztbrief').locator('input[type=file]').setInputFiles(pdf('brief.pdf'));
    await slot(d, 'Arztbrief').getByText('brief.pdf').waitFor();
    await button(d, 'Speichern').click();
    await d.waitFor({ state: 'detached' });

    const greta = (await patientsAt(fx.a)).find((p) => p.last_name === 'Lind');
    assert.equal(greta.wg_id, wg.id);
    assert.equal(greta.aufnahme_notiz, 'Pflegegrad 3');
    assert.equal(greta.dob, '1939-04-12');
    const docs = await ok(fx.a.call('GET', `/patients/${greta.id}/documents`), 'documents at A');
    const uploadOrder = [...docs].sort((x, y) => (x.uploaded_at < y.uploaded_at ? -1 : x.uploaded_at > y.uploaded_at ? 1 : x.id < y.id ? -1 : 1));
    assert.deepEqual(uploadOrder.map((x) => [x.kategorie, x.file_name]), [
      ['arztbrief', 'brief.pdf'],
      ['versicherungsnachweis', 'karte.pdf'],
    ]);

    // At the practice: the patient with both documents.
    const mirror = await eventually(async () => (await patientsAt(fx.b)).find((p) => p.remote_ref === greta.remote_ref), { what: 'patient at B' });
    await eventually(async () => (await fx.b.call('GET', `/patients/${mirror.id}/documents`)).body.length === 2, { what: 'documents at B' });

    await expand(page, 'WG Lindenhof', fx.b.name);
    const c = card(page, 'Lind, Greta');
    await c.getByText('Kein Versicherungsnachweis').waitFor();
    await c.getByText('Nachweis hochladen').waitFor();
    await c.getByText('geb. 12.04.1939').waitFor();

    // The practice accepts and confirms the insurance; it refuses Clara.
    await ok(fx.b.call('POST', `/patients/${mirror.id}/zustimmung`, { status: 'angenommen' }), 'zustimmung');
    await ok(fx.b.call('POST', `/patients/${mirror.id}/versicherung-bestaetigen`), 'versicherung');
    const clara = fx.patients[2];
    await ok(fx.b.call('POST', `/patients/${clara.b}/zustimmung`, { status: 'abgelehnt' }), 'abgelehnt');
    await eventually(async () => {
      const list = await patientsAt(fx.a);
      return list.find((p) => p.id === greta.id).versicherung_status === 'bestaetigt' && list.find((p) => p.id === clara.a).zustimmung_status === 'abgelehnt';
    }, { what: 'decisions at A' });

    await page.reload();
    await expand(page, 'WG Lindenhof', fx.b.name);
    await card(page, 'Lind, Greta').getByText('Vollständig').waitFor();
    await expand(page, 'Einzelversorgung', fx.b.name);
    await card(page, 'Klein, Clara').getByText('Von der Praxis abgelehnt').waitFor();
    // Worst first (Bernd's and Clara's crit), ties in the order built, the
    // complete WG last.
    assert.deepEqual(await page.locator('[data-testid=care-group] > div:first-child [data-panel-title]').allTextContents(), [
      'WG Sonnenhof',
      'Einzelversorgung',
      'WG Lindenhof',
    ]);
    await page.close();
  });

  it('a file is refused beside its slot before anything is saved; a letter that fails once the patient is stored is named and sent again, nothing twice', async () => {
    const page = await openOrders(browser, fx.a, { path: '/versorgung' });
    await button(page, 'Einzelpatient hinzufügen').click();
    const d = dialog(page, 'Neuen Patienten hinzufügen');
    assert.equal(await d.getByLabel('Wohngemeinschaft').inputValue(), '');
    await fillPatient(d, 'Hans', 'Probe', '01.02.1950');
    const before = (await patientsAt(fx.a)).length;

    // One byte over the limit, and a text named .pdf: each refused beside
    // its slot, which stays free; nothing is stored.
    const tooLarge = Buffer.concat([pdfBytes('gross'), Buffer.alloc(15 * 1024 * 1024 + 1 - pdfBytes('gross').length, 0x20)]);
    await slot(d, 'Arztbrief').locator('input[type=file]').setInputFiles(filesOnDisk({ name: 'gross.pdf', buffer: tooLarge }));
    await slot(d, 'Arztbrief').getByRole('alert').getByText('gross.pdf: Datei ist größer als 15 MB').waitFor();
    await slot(d, 'Letzter Krankenhausbericht')
      .locator('input[type=file]')
      .setInputFiles({ name: 'bericht.pdf', mimeType: 'application/pdf', buffer: Buffer.from('nur ein Text, kein PDF\n') });
    await slot(d, 'Letzter Krankenhausbericht').getByRole('alert').getByText('bericht.pdf: nur PDF, JPG oder PNG sind erlaubt').waitFor();
    assert.equal(await button(d, 'Arztbrief entfernen').count(), 0);
    assert.equal((await patientsAt(fx.a)).length, before);
    assert.equal(await d.getByLabel('Vorname').inputValue(), 'Hans');

    // The letter's first upload is refused by a busy server, after the patient is stored.
    let refusals = 0;
    await page.route('**/api/patients/*/documents', (route) =>
      route.request().method() === 'POST' && refusals++ === 0
        ? route.fulfill({ status: 503, contentType: 'application/json', body: JSON.stringify({ error: 'Server ausgelastet, bitte später erneut versuchen' }) })
        : route.continue(),
    );
    await slot(d, 'Arztbrief').locator('input[type=file]').setInputFiles(pdf('arzt.pdf'));
    await slot(d, 'Letzter Krankenhausbericht').locator('input[type=file]').setInputFiles(pdf('bericht-echt.pdf'));
    await button(d, 'Speichern').click();
    const e = dialog(page, 'Patient bearbeiten');
    await e
      .getByRole('alert')
      .getByText('Der Patient ist gespeichert, die Datei „arzt.pdf“ (Arztbrief) aber nicht: Server ausgelastet, bitte später erneut versuchen. „Erneut senden“ überträgt sie noch einmal.')
      .waitFor();
    const stored = (await patientsAt(fx.a)).filter((p) => p.last_name === 'Probe');
    assert.equal(stored.length, 1);
    assert.deepEqual(await ok(fx.a.call('GET', `/patients/${stored[0].id}/documents`), 'documents'), []);

    await button(e, 'Erneut senden').click();
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    const hans = (await patientsAt(fx.a)).filter((p) => p.last_name === 'Probe');
    assert.equal(hans.length, 1);
    assert.equal(calls(page, 'POST', '/patients').length, 1);
    const docs = await ok(fx.a.call('GET', `/patients/${hans[0].id}/documents`), 'documents');
    assert.deepEqual(docs.map((x) => x.file_name).sort(), ['arzt.pdf', 'bericht-echt.pdf']);
    await page.close();
  });

  it('files dragged in from outside: beside every drop zone refused in German, changing nothing; a slot takes one and names the other', async () => {
    const page = await openOrders(browser, fx.a, { path: '/versorgung' });
    await button(page, 'Einzelpatient hinzufügen').click();
    const d = dialog(page, 'Neuen Patienten hinzufügen');
    await fillPatient(d, 'Ida', 'Ablage', '14.07.1961');
    await d.getByLabel('Notiz zur Aufnahme').pressSequentially('Pflegegrad 2', { delay: 10 });
    const [file, other] = pdfFiles('Befund A.pdf', 'Befund B.pdf');
    const at = page.url();
    const refusal = page.getByRole('alert').filter({ hasText: 'Hier kann keine Datei abgelegt werden – bitte auf ein Feld für Dokumente ziehen.' });
    for (const target of [d.getByLabel('Vorname'), d.getByLabel('Notiz zur Aufnahme'), d.getByRole('heading', { name: 'Neuen Patienten hinzufügen' })]) {
      await dragFilesOnto(page, target, [file]);
      await refusal.waitFor();
      assert.equal(await d.getByLabel('Vorname').inputValue(), 'Ida');
      assert.equal(await d.getByLabel('Notiz zur Aufnahme').inputValue(), 'Pflegegrad 2');
      assert.equal(page.url(), at);
      // A key puts the line away, so that the next drop must bring it again.
      await page.keyboard.press('Shift');
      await refusal.waitFor({ state: 'detached' });
    }

    await dragFilesOnto(page, slot(d, 'Arztbrief').getByRole('button', { name: /Datei hierher ziehen/ }), [file, other]);
    await slot(d, 'Arztbrief').getByText('Befund A.pdf').waitFor();
    await d.getByRole('alert').filter({ hasText: 'Befund B.pdf: nur eine Datei auf einmal möglich' }).waitFor();
    assert.equal(await refusal.count(), 0);
    await button(d, 'Speichern').click();
    await d.waitFor({ state: 'detached' });
    const ida = (await patientsAt(fx.a)).find((p) => p.last_name === 'Ablage');
    assert.equal(ida.aufnahme_notiz, 'Pflegegrad 2');
    const docs = await ok(fx.a.call('GET', `/patients/${ida.id}/documents`), 'documents');
    assert.deepEqual(docs.map((x) => [x.kategorie, x.file_name]), [['arztbrief', 'Befund A.pdf']]);
    await page.close();
  });

  // About 5 s: one save whose answer is lost three times (the page's own two
  // retries among them), and the person's retry.
  it('a new patient whose answer is lost after A stored it, also when the page sends it again: saving again makes one patient, with its letter once, at A and at B', async () => {
    const page = await openOrders(browser, fx.a, { path: '/versorgung' });
    await button(page, 'Einzelpatient hinzufügen').click();
    const d = dialog(page, 'Neuen Patienten hinzufügen');
    assert.equal(await d.getByLabel('Praxis-Partner').inputValue(), fx.a.partnerId);
    await fillPatient(d, 'Lotte', 'Verloren', '03.03.1944');
    await slot(d, 'Arztbrief').locator('input[type=file]').setInputFiles(pdf('lotte.pdf'));
    await slot(d, 'Arztbrief').getByText('lotte.pdf').waitFor();
    const lost = await loseAnswerOf(page, '**/api/patients', 1, 3);
    await button(d, 'Speichern').click();
    await d.getByRole('alert').waitFor();
    assert.equal((await lost.answer).status, 200);
    assert.equal(calls(page, 'POST', '/patients').length, 3);
    assert.equal(await d.getByLabel('Nachname').inputValue(), 'Verloren');
    await button(d, 'Speichern').click();
    await d.waitFor({ state: 'detached' });

    const sent = calls(page, 'POST', '/patients');
    assert.equal(sent.length, 4);
    assert.equal(new Set(sent.map((c) => c.key)).size, 1);
    const lotte = (await patientsAt(fx.a)).filter((p) => p.last_name === 'Verloren');
    assert.equal(lotte.length, 1);
    const docs = await ok(fx.a.call('GET', `/patients/${lotte[0].id}/documents`), 'documents at A');
    assert.deepEqual(docs.map((x) => x.file_name), ['lotte.pdf']);
    await eventually(async () => (await patientsAt(fx.b)).some((p) => p.remote_ref === lotte[0].remote_ref), { what: 'patient at B' });
    assert.equal((await patientsAt(fx.b)).filter((p) => p.last_name === 'Verloren').length, 1);
    await page.context().close();
  });

  it('with the server gone the list says only that it failed, with "Erneut versuchen"; once it is back one press shows the list, and the failure goes', async () => {
    const page = await openOrders(browser, fx.a, { path: '/' });
    await page.getByRole('region', { name: 'Systemstatus' }).waitFor();
    // Gone as a stopped server is: every call refused, until the press that
    // finds it back (a poll before it finds it still gone).
    await page.evaluate(() =>
      document.addEventListener('click', (e) => e.target.closest('button')?.textContent === 'Erneut versuchen' && (window.__back = true), true),
    );
    const api = (url) => url.pathname.startsWith('/api/');
    await page.route(api, async (route) => ((await page.evaluate(() => window.__back === true)) ? route.fallback() : route.abort('connectionrefused')));
    await page.getByRole('link', { name: /^Patienten/ }).click();
    const failure = page.getByRole('alert').filter({ hasText: 'Daten konnten nicht geladen werden.' });
    await failure.waitFor();
    await page.getByRole('heading', { name: 'Versorgung' }).waitFor();
    for (const untrue of ['Noch keine WG angelegt', 'Keine Treffer', 'Einzelversorgung']) assert.equal(await page.getByText(untrue).count(), 0, untrue);
    await button(failure, 'Erneut versuchen').click();
    await page.getByTestId('care-group').first().waitFor();
    assert.equal(await page.getByText('Daten konnten nicht geladen werden.').count(), 0);
    assert.equal(await button(page, 'Erneut versuchen').count(), 0);
    await page.unroute(api);
    await page.close();
  });

  it("a screen reader's view: each card an item of its practice's list with its actions named with the patient, a group's counts in words, each drop zone by its slot", async () => {
    const page = await openOrders(browser, fx.a, { path: '/versorgung' });
    await page.getByRole('heading', { name: 'Versorgung' }).waitFor();
    const group = page.getByTestId('care-group').filter({ has: page.getByText('WG Sonnenhof', { exact: true }) }).first();
    // The group's button names its level counts by their level, not "1 1".
    const toggle = await group.getByRole('button', { name: 'WG Sonnenhof' }).first().ariaSnapshot();
    assert.match(toggle, /\d+ Patient(en)? \d+ Praxis(en)?( \d+ (Handlungsbedarf|Rückfrage|Demnächst|Offen|Vollständig))+"/, toggle);
    await expand(page, 'WG Sonnenhof', fx.b.name);
    const items = page.getByRole('list', { name: fx.b.name }).getByRole('listitem');
    await items.first().waitFor();
    const names = await items.getByRole('article').evaluateAll((cards) => cards.map((c) => c.getAttribute('aria-label')));
    assert.ok(names.includes('Muster, Anna'), names.join(' | '));
    for (const [i, name] of names.entries()) {
      const card = items.nth(i).getByRole('article', { name, exact: true });
      for (const action of ['Verlauf', 'Medikamentenplan', 'Aufnahme-Dokumente', 'Zuständigkeit', 'Bearbeiten', 'Löschen']) {
        assert.equal(await button(card, `${action}: ${name}`).count(), 1, `${action}: ${name}`);
      }
      // No button of a card without its patient.
      const unnamed = (await card.getByRole('button').evaluateAll((bs) => bs.map((b) => b.getAttribute('aria-label') ?? b.textContent))).filter((n) => !n.endsWith(name));
      assert.deepEqual(unnamed, []);
    }
    await button(group, '+ Patient: WG Sonnenhof').waitFor();

    await button(page, 'Einzelpatient hinzufügen').click();
    const d = dialog(page, 'Neuen Patienten hinzufügen');
    const slots = await d.getByTestId('document-slot').locator(':scope > div:first-child').allInnerTexts();
    assert.ok(slots.length >= 2, slots.join(' | '));
    for (const label of slots) assert.equal(await button(d, `${label.trim()}: Datei hierher ziehen oder wählen PDF, JPG oder PNG · max. 15 MB`).count(), 1, label);
    assert.equal(await button(d, /Datei hierher ziehen/, false).count(), slots.length);
    await page.context().close();
  });

  it('view kept across visits, search and chips, deletion after the question', async () => {
    const page = await openOrders(browser, fx.a, { path: '/versorgung' });
    await button(page, 'Nach Praxis').click();
    assert.equal(await page.evaluate(() => localStorage.getItem('veltrano-pflegedienst-versorgung-ansicht')), 'praxis');
    await page.reload();
    await page.getByRole('button', { name: 'Nach Praxis', pressed: true }).waitFor();
    await page.getByTestId('care-group').filter({ hasText: fx.b.name }).first().getByText('Standorte').waitFor();

    await page.getByRole('searchbox').fill('1950-02');
    await page.getByTestId('care-group').filter({ hasText: '1 Patient1 Standort' }).waitFor();
    assert.equal(await page.getByTestId('care-group').count(), 1);
    await page.getByRole('searchbox').fill('gibt es nicht');
    await page.getByText('Keine Treffer').waitFor();
    await page.getByRole('searchbox').fill('');

    await button(page, 'Nach WG').click();
    await expand(page, 'Einzelversorgung', fx.b.name);
    const c = card(page, 'Probe, Hans');
    await button(c, 'Löschen: Probe, Hans').click();
    const q = dialog(page, 'Patient "Hans Probe" wirklich löschen?');
    await button(q, 'Löschen').click();
    await c.waitFor({ state: 'detached' });
    assert.equal((await patientsAt(fx.a)).some((p) => p.last_name === 'Probe'), false);
    await page.close();
  });

  it('responsibility: administrators set it, others only read it', async () => {
    const [anna] = fx.patients;
    const user = await fx.a.addUser({ email: 'paula@pflege.example', name: 'Paula Pflege' });

    const page = await openOrders(browser, fx.a, { path: '/versorgung' });
    await expand(page, 'WG Sonnenhof', fx.b.name);
    // Brought into view while its panels still open, the button stays where it
    // is: the opening panels are never scrolled, so their content cannot slide
    // under the pointer between press and release.
    const panelOffsets = await button(card(page, 'Muster, Anna'), 'Zuständigkeit: Muster, Anna').evaluate((b) => {
      b.scrollIntoView({ block: 'center' });
      const offsets = [];
      for (let n = b.parentElement; n; n = n.parentElement) if (n.style.transition.includes('height')) offsets.push(n.scrollTop);
      return offsets;
    });
    assert.deepEqual(panelOffsets, [0, 0]);
    await button(card(page, 'Muster, Anna'), 'Zuständigkeit: Muster, Anna').click();
    const d = dialog(page, 'Zuständigkeit');
    await d.getByLabel('Hauptverantwortlich').selectOption({ label: 'Paula Pflege · Pflegefachkraft' });
    await button(d, 'Speichern').click();
    await d.waitFor({ state: 'detached' });
    const set = await ok(fx.a.call('GET', `/patients/responsibility?first_name=${anna.first_name}&last_name=${anna.last_name}&dob=${anna.dob}`), 'GET responsibility');
    assert.equal(set.primary_employee_email, 'paula@pflege.example');
    await page.close();

    const other = await openOrders(browser, fx.a, { path: '/versorgung', token: user.token });
    await expand(other, 'WG Sonnenhof', fx.b.name);
    const c = card(other, 'Muster, Anna');
    await c.getByLabel('Zuständig: Paula Pflege').waitFor();
    await button(c, 'Zuständigkeit: Muster, Anna').click();
    const r = dialog(other, 'Zuständigkeit');
    await r.getByText('Nur Administratoren können die Zuständigkeit ändern.').waitFor();
    assert.equal(await r.getByLabel('Hauptverantwortlich').isDisabled(), true);
    // Shown once the dialog's own load has answered.
    await eventually(async () => (await r.getByLabel('Hauptverantwortlich').inputValue()) === 'paula@pflege.example', { what: 'loaded choice' });
    assert.equal(await button(r, 'Speichern').count(), 0);
    await other.close();
  });

  it("the practice's plan and medications, the request history and the admission documents of a patient", async () => {
    const [anna] = fx.patients;
    for (const name of ['plan-alt.png', 'plan-neu.png'])
      await ok(fx.b.call('POST', `/patients/${anna.b}/medication-plan`, { file_name: name, file_hex: PNG.toString('hex') }), 'plan at B');
    await ok(fx.b.call('POST', `/patients/${anna.b}/medications`, { name: 'Metformin', staerke: '500 mg', dosierung: '1-0-1', hinweis: 'zum Essen' }), 'med');
    const aspirin = await ok(fx.b.call('POST', `/patients/${anna.b}/medications`, { name: 'Aspirin', staerke: '100 mg' }), 'med');
    await ok(fx.b.call('PUT', `/medications/${aspirin.id}/status`, { status: 'abgesetzt' }), 'abgesetzt');
    await eventually(
      async () =>
        (await fx.a.call('GET', `/patients/${anna.a}/medication-plan-versions`)).body.length === 2 &&
        (await fx.a.call('GET', `/patients/${anna.a}/medications`)).body.some((m) => m.status === 'abgesetzt'),
      { what: 'plan and medications at A' },
    );
    await createAtA(fx, anna, { description: 'Folgerezept Metformin' });

    const shell = testShell();
    const page = await openOrders(browser, fx.a, { path: '/versorgung', shell });
    await expand(page, 'WG Sonnenhof', fx.b.name);
    const c = card(page, 'Muster, Anna');

    await button(c, 'Medikamentenplan: Muster, Anna').click();
    const m = dialog(page, 'Medikamentenplan');
    // Seen once on a slow machine and not again: what the page showed instead.
    await m.getByText('plan-neu.png', { exact: true }).waitFor().catch(async (e) => {
      assert.fail(`${e.message}\nDialoge: ${JSON.stringify(await page.getByRole('dialog').allInnerTexts())}`);
    });
    await m.getByText(/^Aktuelle Version · \d\d\.\d\d\.\d{4}, \d\d:\d\d$/).waitFor();
    await m.getByText('Frühere Versionen').waitFor();
    await m.getByText(/^plan-alt\.png · /).waitFor();
    await eventually(() => m.getByRole('img', { name: 'plan-neu.png' }).evaluate((img) => img.naturalWidth === 4), { what: 'preview' });
    const meds = m.getByTestId('structured-medications').locator('li');
    assert.deepEqual(await meds.allTextContents(), ['Metformin · 500 mg · 1-0-1zum Essen', 'Aspirin · 100 mg']);
    assert.match(await meds.nth(1).getAttribute('class'), /line-through/);
    await button(m, 'Herunterladen').first().click();
    await eventually(() => shell.record.writes.includes('plan-neu.png'), { what: 'saved plan' });
    assert.deepEqual(readFileSync(join(shell.record.folder, 'plan-neu.png')), PNG);
    await button(m, 'Schließen').click();

    await button(c, 'Verlauf: Muster, Anna').click();
    const h = dialog(page, 'Verlauf');
    await h.getByText('Rezept · Folgerezept Metformin').waitFor();
    await h.getByText(`Bearbeitet von ${fx.a.admin.name}`).waitFor();
    await button(h, 'Schließen').click();

    await button(c, 'Aufnahme-Dokumente: Muster, Anna').click();
    const d = dialog(page, 'Aufnahme-Dokumente');
    await d.getByText('Noch keine Dokumente hinterlegt.').waitFor();
    assert.equal(await d.getByLabel('Kategorie').inputValue(), 'arztbrief');
    await d.getByLabel('Kategorie').selectOption({ label: 'Krankenhausbrief' });
    await d.getByLabel('Notiz (optional)').fill('  vom Hausarzt ');
    await d.locator('input[type=file]').setInputFiles(pdf('entlassung.pdf'));
    await d.getByText('Krankenhausbrief · entlassung.pdf').waitFor();
    await d.getByText('vom Hausarzt', { exact: true }).waitFor();
    assert.equal(await d.getByLabel('Notiz (optional)').inputValue(), '');
    const stored = await ok(fx.a.call('GET', `/patients/${anna.a}/documents`), 'documents');
    assert.deepEqual(stored.map((x) => [x.kategorie, x.file_name, x.notiz]), [['krankenhausbrief', 'entlassung.pdf', 'vom Hausarzt']]);
    await page.close();
  });

  // The idle limit ends the session while a patient's dialog is open with a
  // note typed: the login stands on a cover through which nothing of the
  // page can be read, seen or reached, and the window's title and the
  // notifications name no patient; the same user's login brings the dialog
  // back as it was, and its save stores the note.
  it('a session ended by the idle limit hides the patient dialog behind an opaque login until the same user is back', async () => {
    const shell = testShell();
    const page = await openOrders(browser, fx.a, { path: '/versorgung', shell, prefs: { desktop: true, nurDringend: false } });
    await expand(page, 'WG Sonnenhof', fx.b.name);
    await button(card(page, 'Muster, Anna'), 'Bearbeiten: Muster, Anna').click();
    const d = dialog(page, 'Patient bearbeiten');
    const note = 'Pflegegrad 3, Schlüssel beim Nachbarn.';
    await d.getByLabel('Notiz zur Aufnahme').pressSequentially(note, { delay: 10 });

    fx.a.server.passTime(1801);
    const over = dialog(page, 'Sitzung beendet');
    // The screen's or the sidebar's next poll (every 15 s) meets the end.
    await over.waitFor({ timeout: 30_000 });
    const names = fx.patients.flatMap((p) => [p.first_name, p.last_name]);
    // Assistive technology reads the login alone.
    const read = await page.locator('body').ariaSnapshot();
    assert.match(read, /Sitzung beendet/);
    for (const name of names) assert.ok(!read.includes(name), `${name} in\n${read}`);
    // The eye meets the cover wherever the dialog and the list stand, and nothing shows through it.
    const cover = await over.evaluateHandle((el) => el.parentElement);
    // An opaque colour: no alpha below 1.
    assert.match(await cover.evaluate((el) => getComputedStyle(el).backgroundColor), /^rgb\(\d+, \d+, \d+\)$/);
    const hiddenDialog = page.getByRole('dialog', { name: 'Patient bearbeiten', includeHidden: true });
    for (const behind of [hiddenDialog.getByLabel('Notiz zur Aufnahme'), hiddenDialog.locator('h2').first(), page.getByText('Muster, Anna').first()]) {
      const box = await behind.boundingBox();
      assert.ok(box, 'the page stays behind the cover');
      const onTop = await cover.evaluate((el, [x, y]) => el.contains(document.elementFromPoint(x, y)), [box.x + box.width / 2, box.y + box.height / 2]);
      assert.ok(onTop, 'something of the page lies above the cover');
    }
    assert.equal(await page.title(), 'Veltrano Pflegedienst');
    for (const n of shell.record.notifications) for (const name of names) assert.ok(!`${n.title} ${n.body}`.includes(name), JSON.stringify(n));
    // Closing the window meanwhile asks above the cover, in words that name no patient.
    await page.evaluate(() => window.dispatchEvent(new Event('hegewarte-close', { cancelable: true })));
    const question = dialog(page, 'Änderungen verwerfen?');
    await button(question, 'Weiter bearbeiten').click();
    await question.waitFor({ state: 'detached' });
    await over.waitFor();

    fx.a.server.setClockOffset(0);
    assert.equal(await over.getByLabel('E-Mail').inputValue(), fx.a.admin.email);
    await over.getByLabel('Passwort').pressSequentially(fx.a.admin.password, { delay: 10 });
    await over.getByLabel('Passwort').press('Enter');
    await over.waitFor({ state: 'detached' });
    // The fixture's own session ended with the page's.
    fx.a.token = (await ok(fx.a.server.call('POST', '/login', { email: fx.a.admin.email, password: fx.a.admin.password }), 'login')).token;
    assert.equal(await d.getByLabel('Notiz zur Aufnahme').inputValue(), note);
    assert.ok(await d.getByLabel('Notiz zur Aufnahme').isEditable());
    await button(d, 'Speichern').click();
    await d.waitFor({ state: 'detached' });
    const anna = (await patientsAt(fx.a)).find((p) => p.id === fx.patients[0].a);
    assert.equal(anna.aufnahme_notiz, note);
    await page.close();
  });

  // About 5 s: two tabs of one browser, a logout and two logins.
  it('a logout in a second tab covers the first at once; after a colleague logs in there, "Speichern" in the first stores nothing and names nobody', async () => {
    const nurse = await fx.a.addUser({ email: 'tabs@sonnenschein.example', name: 'Tina Tabs', role: 'pflegefachkraft' });
    const colleague = await fx.a.addUser({ email: 'kollege@sonnenschein.example', name: 'Karl Kollege' });
    const first = await openOrders(browser, fx.a, { path: '/versorgung', token: nurse.token });
    await expand(first, 'WG Sonnenhof', fx.b.name);
    await button(card(first, 'Muster, Anna'), 'Bearbeiten: Muster, Anna').click();
    const d = dialog(first, 'Patient bearbeiten');
    const field = d.getByLabel('Notiz zur Aufnahme');
    const stored = await field.inputValue();
    const note = ' Hund im Flur, bitte klingeln.';
    await field.press('End');
    await field.pressSequentially(note, { delay: 10 });
    // When the other tab's change arrives and when the cover stands, by the page's own clock.
    await first.evaluate(() => {
      window.__storageAt = null;
      window.__coveredAt = null;
      window.addEventListener('storage', (e) => {
        if (e.key === 'token') window.__storageAt ??= Date.now();
      });
      new MutationObserver((_, watch) => {
        if (!document.querySelector('[data-testid=session-login]')) return;
        window.__coveredAt = Date.now();
        watch.disconnect();
      }).observe(document.body, { childList: true, subtree: true });
    });

    // The second tab holds the same session, stored by the first.
    const second = await first.context().newPage();
    await second.goto(PAGE_ORIGIN + '/#/');
    const clickedAt = await second.evaluate(() => Date.now());
    await second.getByRole('button', { name: 'Abmelden' }).click();
    await second.getByRole('heading', { name: 'Anmelden' }).waitFor();
    const over = dialog(first, 'Sitzung beendet');
    await over.waitFor();
    // Covered when the other tab's change arrived; or, when one of the first
    // tab's own calls was refused for the ended session before that (the
    // first tab then forgets the token itself and no change arrives), well
    // before the next poll would have found it.
    const { storageAt, coveredAt } = await first.evaluate(() => ({ storageAt: window.__storageAt, coveredAt: window.__coveredAt }));
    assert.ok(coveredAt !== null, 'covered');
    if (storageAt !== null) assert.ok(coveredAt - storageAt < 1000, `covered ${coveredAt - storageAt} ms after the change arrived`);
    else assert.ok(coveredAt - clickedAt < 5000, `covered ${coveredAt - clickedAt} ms after the logout, no change arrived`);
    const read = await first.locator('body').ariaSnapshot();
    for (const name of fx.patients.flatMap((p) => [p.first_name, p.last_name])) assert.ok(!read.includes(name), `${name} in\n${read}`);

    // A colleague logs in in the second tab; the first is pressed to save all the same.
    await second.getByLabel('E-Mail').fill(colleague.email);
    await second.getByLabel('Passwort').fill(colleague.password);
    await second.getByLabel('Passwort').press('Enter');
    await second.getByRole('button', { name: 'Abmelden' }).waitFor();
    const hidden = first.getByRole('dialog', { name: 'Patient bearbeiten', includeHidden: true });
    await hidden.getByRole('button', { name: 'Speichern', includeHidden: true }).dispatchEvent('click');
    await hidden.getByText('Nicht übertragen: Die Sitzung war beendet.', { exact: false }).waitFor({ state: 'attached' });
    assert.equal(calls(first, 'POST', '/patients').length, 0);
    const anna = async () => (await patientsAt(fx.a)).find((p) => p.id === fx.patients[0].a);
    assert.equal((await anna()).aufnahme_notiz, stored);
    const audit = await ok(fx.a.call('GET', '/audit-log?limit=500'), 'GET /audit-log');
    assert.deepEqual(audit.filter((e) => e.actor === colleague.email && !e.action.startsWith('login')), []);

    // The nurse herself, back in the first tab, finds her note and saves it.
    await over.getByLabel('E-Mail').fill(nurse.email);
    await over.getByLabel('Passwort').pressSequentially(nurse.password, { delay: 10 });
    await over.getByLabel('Passwort').press('Enter');
    await over.waitFor({ state: 'detached' });
    assert.equal(await field.inputValue(), stored + note);
    await button(d, 'Speichern').click();
    await d.waitFor({ state: 'detached' });
    assert.equal((await anna()).aufnahme_notiz, stored + note);
    await first.context().close();
  });
});
