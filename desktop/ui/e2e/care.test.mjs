// Home visits, calendar and communication in Debian's Chromium, against care
// service A (the page's own side) and practice B of two-orgs.mjs; what the
// practice does goes through B's API. Berlin time.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { eventually } from './two-orgs.mjs';
import { calls, dragFilesOnto, germanDate, ok, openOrders, pdfBytes, pdfFiles, screensOnTwoOrgs } from './orders-support.mjs';
import { launchChromium, loseAnswerOf } from './support.mjs';

let browser;
let fx;

screensOnTwoOrgs((started) => ({ browser, fx } = started));

const button = (scope, name, exact = true) => scope.getByRole('button', { name, exact });
const dialog = (page, name) => page.getByRole('dialog', { name });
const file = (name) => ({ name, mimeType: 'application/pdf', buffer: pdfBytes(name) });

// The interface's own date and time fields: the date as "TT.MM.JJJJ" under
// the field's label, the time as "HH:MM" beside it.
async function fillDateTime(scope, label, date, time) {
  await scope.getByLabel(label, { exact: true }).fill(date);
  if (time !== undefined) await scope.getByLabel(`${label} Uhrzeit`, { exact: true }).fill(time);
}

const ENGINE_DATE_INPUTS = 'input[type=date], input[type=datetime-local], input[type=time]';

async function visitAtB(remoteRef) {
  return eventually(async () => (await fx.b.call('GET', '/hausbesuche')).body.find((v) => v.remote_ref === remoteRef), {
    what: 'visit at B',
  });
}

async function visitAtA(id) {
  return (await ok(fx.a.call('GET', `/hausbesuche/${id}`), 'GET visit')).hausbesuch;
}

async function requestInPage(page, patient, files) {
  await button(page, 'Hausbesuch anfragen').first().click();
  const d = dialog(page, 'Hausbesuch anfragen');
  await d.waitFor();
  // One practice: chosen already, no choice shown.
  assert.equal(await d.getByLabel('Arztpraxis').count(), 0);
  const option = `${patient.last_name}, ${patient.first_name} · geb. ${germanDate(patient.dob)}`;
  await d.getByLabel('Patient').selectOption({ label: option });
  // Dragged in from a file manager, all at once.
  await dragFilesOnto(page, d.getByRole('button', { name: /Datei hierher ziehen/ }), pdfFiles(...files));
  for (const f of files) await d.getByText(f, { exact: true }).waitFor();
  return d;
}

// A visit made through A's API, found in the page by its reason and opened.
async function openNewVisit(patient, over) {
  const created = await ok(
    fx.a.call('POST', '/hausbesuche', {
      partner_id: fx.a.partnerId, patient_first_name: patient.first_name, patient_last_name: patient.last_name, patient_dob: patient.dob,
      ...over,
    }),
    'POST /hausbesuche',
  );
  const page = await openOrders(browser, fx.a, { path: '/besuche' });
  await page.getByPlaceholder('Patient, Praxis, Grund suchen…').fill(over.grund.toUpperCase());
  const name = `${patient.last_name}, ${patient.first_name}`;
  await page.getByTestId('visit-list').getByText(name).click();
  return { created, page, v: dialog(page, name) };
}

describe('home visits', () => {
  it('request with a file, the practice proposes, "Termin bestätigen" confirms both copies, "Fertig" after the practice carried it out', async () => {
    const [anna] = fx.patients;
    const page = await openOrders(browser, fx.a, { path: '/besuche' });
    const d = await requestInPage(page, anna, ['wunde.pdf']);
    await button(d, 'Hausbesuch anfragen').click();
    await d.waitFor({ state: 'detached' });

    const [mine] = await fx.a.call('GET', '/hausbesuche').then((r) => r.body.filter((v) => v.patient_last_name === 'Muster'));
    const docs = (await fx.a.call('GET', `/hausbesuche/${mine.id}/dokumente`)).body;
    assert.deepEqual(docs.map((x) => x.file_name), ['wunde.pdf']);

    const there = await visitAtB(mine.remote_ref);
    await ok(fx.b.call('POST', `/hausbesuche/${there.id}/termin-vorschlagen`, { termin: '2026-12-16T13:30:00.000Z' }), 'propose at B');
    await eventually(async () => (await visitAtA(mine.id)).status === 'termin_vorgeschlagen', { what: 'proposal at A' });

    await page.reload();
    await page.getByTestId('visit-list').getByText('Muster, Anna').click();
    const v = dialog(page, 'Muster, Anna');
    await v.getByText('Praxis schlägt vor: 16.12.2026, 14:30').waitFor();
    await v.getByText('Ihre Entscheidung ist gefragt.').waitFor();
    for (const name of ['Termin bestätigen', 'Gegenvorschlag', 'Ablehnen', 'Stornieren']) await button(v, name).waitFor();
    // "Ablehnen" has red text, whatever the style sheet's order (the colour
    // once any transition has ended).
    const settled = (el) => {
      for (const a of el.getAnimations()) a.finish();
      return getComputedStyle(el).color;
    };
    assert.equal(await button(v, 'Ablehnen').evaluate(settled), 'rgb(185, 28, 28)');
    assert.equal(await button(v, 'Stornieren').evaluate(settled), 'rgb(185, 28, 28)', 'red as the calendar\'s "Stornieren"');
    await button(v, 'Termin bestätigen').click();
    await v.getByText('Bestätigter Termin: 16.12.2026, 14:30').waitFor();
    assert.equal(await button(v, 'Stornieren').count(), 0);
    await eventually(async () => (await fx.b.call('GET', `/hausbesuche/${there.id}`)).body.hausbesuch.status === 'bestaetigt', {
      what: 'confirmed at B',
    });
    assert.equal((await visitAtA(mine.id)).status, 'bestaetigt');
    await button(v, 'Schließen').click();

    await ok(fx.b.call('POST', `/hausbesuche/${there.id}/durchfuehren`, { notiz: 'Verband gewechselt' }), 'carried out at B');
    await eventually(async () => (await visitAtA(mine.id)).status === 'durchgefuehrt', { what: 'carried out at A' });
    await page.reload();
    await page.getByLabel('Status').selectOption('alle');
    await page.getByTestId('visit-list').getByText('Muster, Anna').click();
    await v.getByText('Durchgeführt', { exact: true }).first().waitFor();
    await button(v, 'Fertig').click();
    await eventually(async () => (await visitAtA(mine.id)).status === 'abgeschlossen', { what: 'closed at A' });
    await page.context().close();
  });

  it('"Terminverlauf" names every step in German, never as stored', async () => {
    const [, bernd] = fx.patients;
    const created = await ok(
      fx.a.call('POST', '/hausbesuche', {
        partner_id: fx.a.partnerId, patient_first_name: bernd.first_name, patient_last_name: bernd.last_name, patient_dob: bernd.dob,
        grund: 'katheterwechsel', prioritaet: 'bald', zeitraum_typ: 'naechste_woche',
      }),
      'POST /hausbesuche',
    );
    const there = await visitAtB((await visitAtA(created.id)).remote_ref);
    const steps = [
      ['rueckfrage', { frage: 'Wünscht Herr Bäßler die Übergabe an Frau Öztürk?' }],
      ['termin-vorschlagen', { termin: '2027-01-12T07:30:00.000Z' }],
      ['durchfuehren', { kommentar: 'Katheter gewechselt' }],
    ];
    for (const [route, body] of steps) await ok(fx.b.call('POST', `/hausbesuche/${there.id}/${route}`, body), `${route} at B`);
    const stored = await eventually(async () => {
      const { verlauf } = await ok(fx.a.call('GET', `/hausbesuche/${created.id}`), 'GET visit');
      return verlauf.length === 4 ? verlauf : undefined;
    }, { what: 'the history at A' });
    assert.deepEqual(stored.map((h) => h.aktion), ['angefragt', 'in_pruefung', 'termin_vorgeschlagen', 'durchgefuehrt']);

    const page = await openOrders(browser, fx.a, { path: '/besuche' });
    await page.getByLabel('Status').selectOption('alle');
    await page.getByPlaceholder('Patient, Praxis, Grund suchen…').fill('Katheterwechsel');
    const name = `${bernd.last_name}, ${bernd.first_name}`;
    await page.getByTestId('visit-list').getByText(name).click();
    const history = dialog(page, name).locator('section').filter({ has: page.getByRole('heading', { name: 'Terminverlauf' }) });
    const lines = history.getByRole('listitem');
    await lines.nth(3).waitFor();
    const heads = await lines.evaluateAll((items) => items.map((li) => li.firstElementChild.textContent.replace(/[\u2066-\u2069]/g, '')));
    assert.deepEqual(heads, [
      'Angefragt',
      'In Prüfung — Wünscht Herr Bäßler die Übergabe an Frau Öztürk?',
      'Termin vorgeschlagen',
      'Durchgeführt — Katheter gewechselt',
    ]);
    assert.doesNotMatch(await history.innerText(), /\b[a-z]+_[a-z_]+\b/);
    await page.context().close();
  });

  it('a proposal at 14:30 local is sent as 13:30Z in winter and 12:30Z in summer', async () => {
    const [, , clara] = fx.patients;
    const { created, page, v } = await openNewVisit(clara, { grund: 'fieber', prioritaet: 'heute', zeitraum_typ: 'diese_woche' });
    await button(v, 'Termin vorschlagen').click();
    await fillDateTime(v, 'Vorgeschlagener Termin', '20.01.2027', '14:30');
    await button(v, 'Senden').click();
    await v.getByText('Sie haben vorgeschlagen: 20.01.2027, 14:30').waitFor();
    await button(v, 'Gegenvorschlag').click();
    await fillDateTime(v, 'Vorgeschlagener Termin', '20.07.2027', '14:30');
    await button(v, 'Senden').click();
    await v.getByText('Sie haben vorgeschlagen: 20.07.2027, 14:30').waitFor();
    const sent = calls(page, 'POST', `/hausbesuche/${created.id}/termin-vorschlagen`).map((c) => c.json.termin);
    assert.deepEqual(sent, ['2027-01-20T13:30:00.000Z', '2027-07-20T12:30:00.000Z']);
    await page.context().close();
  });

  it('an open visit dialog follows the list\'s poll: cancelled elsewhere, it no longer offers "Ablehnen"', async () => {
    const [anna] = fx.patients;
    const { created, page, v } = await openNewVisit(anna, { grund: 'labor', prioritaet: 'dringend', zeitraum_typ: 'morgen' });
    await button(v, 'Ablehnen').waitFor();
    await ok(fx.a.call('POST', `/hausbesuche/${created.id}/stornieren`), 'cancelled through the API');
    // The list's next poll (15 s) brings the change; the dialog loads again.
    await v.getByText('Storniert', { exact: true }).first().waitFor({ timeout: 30_000 });
    assert.equal(await button(v, 'Ablehnen').count(), 0);
    assert.equal(await button(v, 'Stornieren').count(), 0);
    await page.context().close();
  });

  it('a failed upload keeps the dialog with the stored visit; the retry sends only the missing file and leaves one visit', async () => {
    const [, bernd] = fx.patients;
    const earlier = new Set((await fx.a.call('GET', '/hausbesuche')).body.map((v) => v.id));
    const page = await openOrders(browser, fx.a, { path: '/besuche' });
    let refused = false;
    await page.route('**/api/hausbesuche/*/dokumente', async (route) => {
      if (route.request().method() === 'POST' && !refused && route.request().postData().includes('"zwei.pdf"')) {
        refused = true;
        return route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ error: 'Speicher voll' }) });
      }
      return route.fallback();
    });
    const d = await requestInPage(page, bernd, ['eins.pdf', 'zwei.pdf']);
    await button(d, 'Hausbesuch anfragen').click();
    const stored = dialog(page, 'Hausbesuch angefragt');
    await stored.getByText('Speicher voll').waitFor();
    await stored.getByText('zwei.pdf', { exact: true }).waitFor();
    await button(stored, 'Erneut hochladen').click();
    await stored.waitFor({ state: 'detached' });

    const mine = (await fx.a.call('GET', '/hausbesuche')).body.filter((v) => v.patient_last_name === 'Beispiel' && !earlier.has(v.id));
    assert.equal(mine.length, 1);
    assert.equal(calls(page, 'POST', '/hausbesuche').length, 1);
    const uploads = page.apiCalls.filter((c) => c.method === 'POST' && c.url.endsWith('/dokumente')).map((c) => JSON.parse(c.body).file_name);
    assert.deepEqual(uploads, ['eins.pdf', 'zwei.pdf', 'zwei.pdf']);
    const docs = (await fx.a.call('GET', `/hausbesuche/${mine[0].id}/dokumente`)).body.map((x) => x.file_name).sort();
    assert.deepEqual(docs, ['eins.pdf', 'zwei.pdf']);
    await page.context().close();
  });
});

// Moments of the test's own Berlin calendar (TZ is set for the run).
const localIso = (y, m, d, h = 0, min = 0) => new Date(y, m - 1, d, h, min).toISOString();
const dayCell = (page, key) => page.getByTestId('month').locator(`[data-day="${key}"]`);

async function appointmentAtB(remoteRef, check = () => true) {
  return eventually(
    async () => {
      const list = (await fx.b.call('GET', `/kalender/termine?von=2020-01-01T00:00:00.000Z&bis=2030-01-01T00:00:00.000Z`)).body;
      const there = list.find((t) => t.remote_ref === remoteRef);
      return there && check(there) ? there : null;
    },
    { what: 'appointment at B' },
  );
}

async function appointmentAtA(check) {
  return eventually(
    async () => (await fx.a.call('GET', `/kalender/termine?von=2020-01-01T00:00:00.000Z&bis=2030-01-01T00:00:00.000Z`)).body.find(check),
    { what: 'appointment at A' },
  );
}

describe('calendar', () => {
  it('an own shared appointment confirmed by the practice; a practice proposal confirmed, countered and cancelled in the page; a private one deleted', async () => {
    const page = await openOrders(browser, fx.a, { path: '/kalender', clock: new Date(2026, 11, 14, 8) });
    await page.getByTestId('month').waitFor();

    await button(page, 'Neuer Termin', false).click();
    const d = dialog(page, 'Neuer Termin');
    await d.getByLabel('Titel').fill('Fallbesprechung Muster');
    await fillDateTime(d, 'Start', '17.12.2026', '10:00');
    await fillDateTime(d, 'Ende', '17.12.2026', '11:00');
    await d.getByLabel('Mit Arztpraxis teilen').selectOption({ index: 1 });
    await button(d, 'Speichern').click();
    await d.waitFor({ state: 'detached' });
    const own = await appointmentAtA((t) => t.titel === 'Fallbesprechung Muster');
    const ownAtB = await appointmentAtB(own.remote_ref);
    await ok(fx.b.call('POST', `/kalender/termine/${ownAtB.id}/bestaetigen`), 'confirm at B');
    await appointmentAtA((t) => t.id === own.id && t.status === 'bestaetigt');
    await page.reload();
    await dayCell(page, '2026-12-17').getByText('10:00 Fallbesprechung Muster').click();
    const shown = dialog(page, 'Fallbesprechung Muster');
    await shown.getByText('Bestätigt', { exact: true }).waitFor();
    await button(shown, 'Stornieren').waitFor();
    await button(shown, 'Schließen').click();

    // Two proposals of the practice.
    const propose = (titel, day) =>
      ok(fx.b.call('POST', '/kalender/termine', {
        partner_id: fx.b.partnerId, titel, kategorie: 'besprechung', farbe: 'url(javascript:x)',
        start: localIso(2026, 12, day, 9), ende: localIso(2026, 12, day, 10),
      }), 'POST at B');
    const first = await propose('Visite Praxis', 18);
    const second = await propose('Quartalsgespräch', 21);
    const firstAtA = await appointmentAtA((t) => t.remote_ref === first.remote_ref);
    await appointmentAtA((t) => t.remote_ref === second.remote_ref);
    await page.reload();
    const chip = dayCell(page, '2026-12-18').getByText('09:00 Visite Praxis');
    // A colour that is no "#rrggbb" gives the category's.
    assert.equal(await chip.evaluate((el) => getComputedStyle(el.closest('[data-testid="event"]')).borderLeftColor), 'rgb(37, 99, 235)');
    await chip.click();
    const p1 = dialog(page, 'Visite Praxis');
    await button(p1, 'Bestätigen').click();
    await p1.getByText('Bestätigt', { exact: true }).waitFor();
    await appointmentAtB(first.remote_ref, (t) => t.status === 'bestaetigt');
    assert.equal(firstAtA.status, 'vorgeschlagen');
    await button(p1, 'Schließen').click();

    await dayCell(page, '2026-12-21').getByText('09:00 Quartalsgespräch').click();
    const p2 = dialog(page, 'Quartalsgespräch');
    await button(p2, 'Gegenvorschlag').click();
    await fillDateTime(p2, 'Vorschlag Start', '22.12.2026', '14:00');
    await fillDateTime(p2, 'Vorschlag Ende', '22.12.2026', '15:00');
    await button(p2, 'Senden').click();
    await p2.getByText('Warten auf Antwort der Gegenseite.').waitFor();
    assert.equal(await button(p2, 'Bestätigen').count(), 0);
    await appointmentAtB(second.remote_ref, (t) => t.vorgeschlagener_start === localIso(2026, 12, 22, 14));
    await button(p2, 'Stornieren').click();
    await p2.waitFor({ state: 'detached' });
    await appointmentAtB(second.remote_ref, (t) => t.status === 'storniert');
    await dayCell(page, '2026-12-21').getByText('09:00 Quartalsgespräch').waitFor({ state: 'detached' });

    await button(page, 'Neuer Termin', false).click();
    await d.getByLabel('Titel').fill('Teamrunde');
    await d.getByLabel(' Ganztägig').check();
    await fillDateTime(d, 'Start', '23.12.2026');
    await button(d, 'Speichern').click();
    await d.waitFor({ state: 'detached' });
    // An all-day start is midnight UTC of the chosen day, and shows on that
    // day in Berlin.
    const allDay = calls(page, 'POST', '/kalender/termine').at(-1).json;
    assert.deepEqual([allDay.ganztaegig, allDay.start, allDay.ende], [true, '2026-12-23T00:00:00.000Z', '2026-12-23T00:00:00.000Z']);
    await dayCell(page, '2026-12-23').getByText('Teamrunde').click();
    await page.getByRole('dialog').getByText('Ganztägig, 23.12.2026', { exact: true }).waitFor();
    // Its heading changes to "Termin bearbeiten" while the form is open.
    const priv = page.getByRole('dialog');
    // An all-day appointment opens for editing with its date and can be saved.
    await button(priv, 'Bearbeiten').click();
    assert.equal(await priv.getByLabel('Start', { exact: true }).inputValue(), '23.12.2026');
    assert.equal(await button(priv, 'Speichern').isEnabled(), true);
    await button(priv, 'Abbrechen').click();
    await button(priv, 'Löschen').click();
    await priv.waitFor({ state: 'detached' });
    await dayCell(page, '2026-12-23').getByText('Teamrunde').waitFor({ state: 'detached' });
    assert.equal((await fx.a.call('GET', '/kalender/termine?von=2026-12-01T00:00:00.000Z&bis=2027-01-01T00:00:00.000Z')).body.some((t) => t.titel === 'Teamrunde'), false);
    await page.context().close();
  });

  // About 5 s: one save whose answer is lost three times (the page's own two
  // retries among them), and the person's retry.
  it('a shared appointment whose answer is lost after A stored it, also when the page sends it again: saving again leaves one appointment at A and at B', async () => {
    const page = await openOrders(browser, fx.a, { path: '/kalender', clock: new Date(2026, 11, 14, 8) });
    await page.getByTestId('month').waitFor();
    await button(page, 'Neuer Termin', false).click();
    const d = dialog(page, 'Neuer Termin');
    await d.getByLabel('Titel').pressSequentially('Pflegevisite Klein', { delay: 10 });
    await fillDateTime(d, 'Start', '15.12.2026', '14:00');
    await fillDateTime(d, 'Ende', '15.12.2026', '15:00');
    await d.getByLabel('Mit Arztpraxis teilen').selectOption({ index: 1 });
    const lost = await loseAnswerOf(page, '**/api/kalender/termine', 1, 3);
    await button(d, 'Speichern').click();
    await d.getByRole('alert').waitFor();
    assert.equal((await lost.answer).status, 200);
    assert.equal(calls(page, 'POST', '/kalender/termine').length, 3);
    assert.equal(await d.getByLabel('Titel').inputValue(), 'Pflegevisite Klein');
    await button(d, 'Speichern').click();
    await d.waitFor({ state: 'detached' });

    const sent = calls(page, 'POST', '/kalender/termine');
    assert.equal(sent.length, 4);
    assert.equal(new Set(sent.map((c) => c.key)).size, 1);
    const all = async (org) => (await ok(org.call('GET', '/kalender/termine?von=2020-01-01T00:00:00.000Z&bis=2030-01-01T00:00:00.000Z'), 'GET termine')).filter((t) => t.titel === 'Pflegevisite Klein');
    const atA = await all(fx.a);
    assert.equal(atA.length, 1);
    await appointmentAtB(atA[0].remote_ref);
    assert.equal((await all(fx.b)).length, 1);
    await page.context().close();
  });

  it('series: 09:00 across the March change, "Wiederholung bis" keeps its day, an 800-day-old series shows today', async () => {
    await ok(fx.a.call('POST', '/kalender/termine', {
      titel: 'Frühbesprechung', kategorie: 'besprechung', farbe: '#059669', start: localIso(2027, 3, 25, 9), ende: localIso(2027, 3, 25, 10),
      wiederholung_typ: 'taeglich',
    }), 'series');
    const today = new Date(2027, 2, 10, 8);
    const old = new Date(2027, 2, 10 - 800, 7);
    await ok(fx.a.call('POST', '/kalender/termine', {
      titel: 'Dauerserie', kategorie: 'allgemein', farbe: '#64748b', start: old.toISOString(), ende: new Date(old.getTime() + 1800_000).toISOString(),
      wiederholung_typ: 'taeglich',
    }), 'old series');
    const page = await openOrders(browser, fx.a, { path: '/kalender', clock: today });
    await dayCell(page, '2027-03-10').getByText('07:00 Dauerserie').waitFor();
    for (const key of ['2027-03-27', '2027-03-28', '2027-03-29']) await dayCell(page, key).getByText('09:00 Frühbesprechung').waitFor();

    await button(page, 'Neuer Termin', false).click();
    const d = dialog(page, 'Neuer Termin');
    await d.getByLabel('Titel').fill('Kurzserie');
    await fillDateTime(d, 'Start', '15.03.2027', '11:00');
    await fillDateTime(d, 'Ende', '15.03.2027', '11:30');
    await d.getByLabel('Wiederholung', { exact: true }).selectOption('taeglich');
    await fillDateTime(d, 'Wiederholung bis', '17.03.2027');
    await button(d, 'Speichern').click();
    await d.waitFor({ state: 'detached' });
    assert.equal(calls(page, 'POST', '/kalender/termine')[0].json.wiederholung_bis, '2027-03-17T22:59:59.999Z');
    await dayCell(page, '2027-03-17').getByText('11:00 Kurzserie').waitFor();
    assert.equal(await dayCell(page, '2027-03-18').getByText('11:00 Kurzserie').count(), 0);
    await page.context().close();
  });

  it('a refused removal shows the server\'s text, else "Termin konnte nicht entfernt werden."', async () => {
    await ok(fx.a.call('POST', '/kalender/termine', {
      titel: 'Abstimmung', kategorie: 'allgemein', farbe: '#64748b', start: localIso(2026, 12, 16, 13), ende: localIso(2026, 12, 16, 14),
    }), 'private appointment');
    const page = await openOrders(browser, fx.a, { path: '/kalender', clock: new Date(2026, 11, 14, 8) });
    let reply = { error: 'Datenbank gesperrt' };
    await page.route('**/api/kalender/termine/*', (route) =>
      route.request().method() === 'DELETE'
        ? route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify(reply) })
        : route.fallback(),
    );
    await dayCell(page, '2026-12-16').getByText('13:00 Abstimmung').click();
    const d = dialog(page, 'Abstimmung');
    await button(d, 'Löschen').click();
    await d.getByText('Datenbank gesperrt', { exact: true }).waitFor();
    reply = {};
    await button(d, 'Löschen').click();
    await d.getByText('Termin konnte nicht entfernt werden.', { exact: true }).waitFor();
    await page.context().close();
  });

  it('after the practice sets its deadlines the calendar shows "Annahmeschluss Quartalsende (…)"', async () => {
    await ok(fx.b.call('PUT', '/deadline-settings', { annahmeschluss_tage_vorher: 5, vorwarnung_tage_vorher: 10, notfall_ausnahme_erlaubt: true }), 'deadlines at B');
    const status = await eventually(async () => (await fx.a.call('GET', '/partner-deadline-settings')).body.find((s) => s.quarter_end_date), {
      what: 'deadlines at A',
    });
    const page = await openOrders(browser, fx.a, { path: '/kalender' });
    await button(page, 'Agenda').click();
    await page.getByPlaceholder('Suchen…').fill('annahmeschluss');
    // The cutoff lies within the next 30 days or later in the quarter.
    for (let i = 0; i < 4; i++) {
      if (await page.getByText(`Annahmeschluss Quartalsende (${status.partner_name})`).count()) break;
      await button(page, 'Weiter').click();
    }
    await page.getByText(`Annahmeschluss Quartalsende (${status.partner_name})`).waitFor();
    await page.context().close();
  });

  it('a screen reader reads the month and the week as grids of days named whole with their count, appointments with their day, and the arrow keys move among the days', async () => {
    for (const [titel, hour] of [['Visite Berg', 10], ['Teamrunde', 14]]) {
      const start = new Date(2026, 11, 10, hour);
      await ok(fx.a.call('POST', '/kalender/termine', { titel, kategorie: 'besprechung', farbe: '#2563eb', start: start.toISOString(), ende: new Date(start.getTime() + 1_800_000).toISOString() }), 'POST /kalender/termine');
    }
    const page = await openOrders(browser, fx.a, { path: '/kalender', clock: new Date(2026, 11, 14, 8) });
    const month = page.getByRole('grid', { name: 'Dezember 2026' });
    await month.waitFor();
    const headers = await month.getByRole('columnheader').allInnerTexts();
    assert.equal(headers.length, 7);
    for (const weekday of ['Montag', 'Sonntag']) assert.equal(await month.getByRole('columnheader', { name: weekday, exact: true }).count(), 1, weekday);
    // Each day's name counts what its cell shows (the file's daily series among them).
    const tenth = month.getByRole('gridcell').filter({ has: page.getByRole('button', { name: /^Donnerstag, 10\. Dezember 2026, \d+ Termine$/ }) });
    assert.equal(await tenth.count(), 1);
    await tenth.getByRole('button', { name: 'Donnerstag, 10. Dezember 2026, 14:00 Teamrunde', exact: true }).waitFor();
    const named = Number((await tenth.locator('[data-day-number]').getAttribute('aria-label')).match(/(\d+) Termine$/)[1]);
    const more = Number((await tenth.getByText(/^\+\d+ mehr$/).allInnerTexts()).join('').slice(1, -5) || 0);
    assert.equal(named, (await tenth.getByTestId('event').count()) + more);
    assert.ok(named >= 2);
    assert.equal(await month.getByRole('row').count(), 7);

    // One Tab stop for the days, today's; the arrows move it.
    const stops = () => month.locator('[data-day-number][tabindex="0"]').evaluateAll((els) => els.map((el) => el.getAttribute('aria-label')));
    assert.equal((await stops()).length, 1);
    assert.ok((await stops())[0].startsWith('Montag, 14. Dezember 2026, '));
    await month.locator('[data-day-number][tabindex="0"]').focus();
    const focused = () => page.evaluate(() => document.activeElement.getAttribute('aria-label'));
    for (const [key, want] of [
      ['ArrowRight', 'Dienstag, 15. Dezember 2026'],
      ['ArrowUp', 'Dienstag, 8. Dezember 2026'],
      ['ArrowRight', 'Mittwoch, 9. Dezember 2026'],
      ['ArrowRight', 'Donnerstag, 10. Dezember 2026'],
      ['ArrowDown', 'Donnerstag, 17. Dezember 2026'],
      ['ArrowLeft', 'Mittwoch, 16. Dezember 2026'],
    ]) {
      await page.keyboard.press(key);
      assert.ok((await focused()).startsWith(want), `${key}: ${await focused()}`);
    }
    assert.deepEqual(await stops(), [await focused()]);

    await button(page, 'Woche').click();
    await button(page, 'Zurück', false).first().click();
    const week = page.getByRole('grid', { name: 'Woche 07.12.2026 – 13.12.2026' });
    await week.getByRole('button', { name: 'Donnerstag, 10. Dezember 2026, 10:00 Visite Berg', exact: true }).waitFor();
    assert.equal(await week.getByRole('gridcell').count(), 7);
    await page.context().close();
  });
});

describe('in a browser whose language is English', () => {
  it('the appointment and visit dialogs show and take dd.mm.yyyy and HH:MM', async () => {
    const english = await launchChromium(['--lang=en-US']);
    try {
      const page = await openOrders(english, fx.a, { path: '/kalender', clock: new Date(2026, 11, 14, 8), locale: 'en-US' });
      assert.equal(await page.evaluate(() => navigator.language), 'en-US');
      await button(page, 'Neuer Termin', false).click();
      const d = dialog(page, 'Neuer Termin');
      // Preset with the day shown at 09:00, in the German form.
      assert.equal(await d.getByLabel('Start', { exact: true }).inputValue(), '14.12.2026');
      assert.equal(await d.getByLabel('Start Uhrzeit', { exact: true }).inputValue(), '09:00');
      assert.equal(await d.getByLabel('Ende', { exact: true }).getAttribute('placeholder'), 'TT.MM.JJJJ');
      assert.equal(await d.getByLabel('Ende Uhrzeit', { exact: true }).getAttribute('placeholder'), 'HH:MM');
      await d.getByLabel('Wiederholung', { exact: true }).selectOption('woechentlich');
      assert.equal(await d.locator(ENGINE_DATE_INPUTS).count(), 0);
      await d.getByLabel('Wiederholung', { exact: true }).selectOption('keine');
      await d.getByLabel('Titel').fill('Übergabe');
      await fillDateTime(d, 'Start', '15.12.2026', '15:45');
      assert.equal(await button(d, 'Speichern').isEnabled(), false);
      await fillDateTime(d, 'Ende', '15.12.2026', '16:15');
      await button(d, 'Speichern').click();
      await d.waitFor({ state: 'detached' });
      const sent = calls(page, 'POST', '/kalender/termine').at(-1).json;
      assert.deepEqual([sent.start, sent.ende], [localIso(2026, 12, 15, 15, 45), localIso(2026, 12, 15, 16, 15)]);
      await dayCell(page, '2026-12-15').getByText('15:45 Übergabe').click();
      const shown = dialog(page, 'Übergabe');
      await shown.getByText('15.12.2026, 15:45 – 15.12.2026, 16:15', { exact: true }).waitFor();
      await button(shown, 'Bearbeiten').click();
      assert.equal(await page.getByRole('dialog').getByLabel('Ende Uhrzeit', { exact: true }).inputValue(), '16:15');
      assert.equal(await page.getByRole('dialog').locator(ENGINE_DATE_INPUTS).count(), 0);
      await button(page.getByRole('dialog'), 'Abbrechen').click();
      await button(page.getByRole('dialog'), 'Schließen').click();

      await page.goto(page.url().replace(/#.*/, '#/besuche'));
      await button(page, 'Hausbesuch anfragen').first().click();
      const n = dialog(page, 'Hausbesuch anfragen');
      await n.getByLabel('Zeitraum').selectOption('zwischen');
      await fillDateTime(n, 'Von', '17.12.2026');
      await fillDateTime(n, 'Bis', '18.12.2026');
      assert.equal(await n.locator(ENGINE_DATE_INPUTS).count(), 0);
      await button(n, 'Hausbesuch anfragen').click();
      await n.waitFor({ state: 'detached' });
      const visit = calls(page, 'POST', '/hausbesuche').at(-1).json;
      assert.deepEqual([visit.zeitraum_von, visit.zeitraum_bis], ['2026-12-17', '2026-12-18']);
      const [mine] = (await fx.a.call('GET', '/hausbesuche')).body.filter((x) => x.zeitraum_bis === '2026-12-18');
      await page.getByPlaceholder('Patient, Praxis, Grund suchen…').fill(mine.patient_last_name);
      await page.getByTestId('visit-list').getByText(`${mine.patient_last_name}, ${mine.patient_first_name}`).first().click();
      const v = dialog(page, `${mine.patient_last_name}, ${mine.patient_first_name}`);
      await v.getByText('Zeitraum ab 17.12.2026 bis 18.12.2026').waitFor();
      await button(v, 'Termin vorschlagen').click();
      assert.equal(await v.locator(ENGINE_DATE_INPUTS).count(), 0);
      await fillDateTime(v, 'Vorgeschlagener Termin', '18.12.2026', '08:15');
      await button(v, 'Senden').click();
      await v.getByText('Sie haben vorgeschlagen: 18.12.2026, 08:15').waitFor();
      assert.equal(calls(page, 'POST', `/hausbesuche/${mine.id}/termin-vorschlagen`)[0].json.termin, localIso(2026, 12, 18, 8, 15));
      await page.context().close();
    } finally {
      await english.close();
    }
  });
});

describe('communication', () => {
  it('open a thread, send with Enter, open a second, leave through the menu: no error card, nothing logged', async () => {
    for (const titel of ['Rezeptfrage Klein', 'Wundversorgung Beispiel']) {
      await ok(fx.a.call('POST', '/kommunikation/threads', { partner_id: fx.a.partnerId, titel, text: `Start: ${titel}` }), 'thread');
    }
    const page = await openOrders(browser, fx.a, { path: '/kommunikation' });
    const logged = [];
    page.on('pageerror', (e) => logged.push(String(e)));
    page.on('console', (m) => {
      if (m.type() === 'error') logged.push(m.text());
    });
    const errorCard = page.getByText('Etwas ist schiefgelaufen');
    const list = page.getByTestId('thread-list');
    const view = page.getByTestId('thread-view');

    await list.getByRole('button', { name: /Rezeptfrage Klein/ }).click();
    await view.getByText('Start: Rezeptfrage Klein').waitFor();
    const box = page.getByLabel('Nachricht', { exact: true });
    await box.fill('Bitte bis Freitag.');
    await box.press('Enter');
    // The message itself, not the box: a text area holds its text as text too,
    // so a search by text alone finds the box before anything was sent.
    await view.getByTestId('message').filter({ hasText: 'Bitte bis Freitag.' }).waitFor();
    assert.equal(await box.inputValue(), '');
    assert.equal(await errorCard.count(), 0);

    await list.getByRole('button', { name: /Wundversorgung Beispiel/ }).click();
    await view.getByText('Start: Wundversorgung Beispiel').waitFor();
    assert.equal(await errorCard.count(), 0);

    await page.getByRole('navigation', { name: 'Hauptmenü' }).getByRole('link', { name: /Besuche/ }).click();
    await page.getByRole('heading', { name: 'Besuche', exact: true }).waitFor();
    assert.equal(await errorCard.count(), 0);
    assert.deepEqual(logged, []);
    await page.context().close();
  });

  it('a new thread reaches the practice; its reply raises the unread counts, which drop on opening; a failed send keeps the text', async () => {
    const page = await openOrders(browser, fx.a, { path: '/kommunikation' });
    await button(page, 'Neue Nachricht').click();
    const d = dialog(page, 'Neue Nachricht');
    await d.getByLabel('Betreff').fill('Versichertenkarten Q1');
    await d.getByLabel('Nachricht').fill('Bitte um Rückmeldung.');
    await button(d, 'Senden').click();
    await d.waitFor({ state: 'detached' });
    await page.getByTestId('thread-view').getByText('Bitte um Rückmeldung.').waitFor();

    const there = await eventually(async () => (await fx.b.call('GET', '/kommunikation/threads')).body.find((t) => t.titel === 'Versichertenkarten Q1'), {
      what: 'thread at B',
    });
    await ok(fx.b.call('POST', `/kommunikation/threads/${there.id}/nachrichten`, { text: '<b>Erledigt</b>' }), 'reply at B');
    await eventually(async () => (await fx.a.call('GET', '/kommunikation/threads')).body.some((t) => t.ungelesen_anzahl > 0), { what: 'unread at A' });

    await page.reload();
    const menu = page.getByRole('navigation', { name: 'Hauptmenü' }).getByRole('link', { name: /Kommunikation/ });
    await menu.getByText('1', { exact: true }).waitFor();
    await page.getByTestId('unread-total').getByText('· 1 ungelesen').waitFor();
    const row = page.getByTestId('thread-list').getByRole('button', { name: /Versichertenkarten Q1/ });
    await row.getByTestId('unread').waitFor();
    await row.click();
    // Partner text is text, never markup.
    await page.getByTestId('thread-view').getByText('<b>Erledigt</b>').waitFor();
    await row.getByTestId('unread').waitFor({ state: 'detached' });
    await page.getByTestId('unread-total').waitFor({ state: 'detached' });
    await menu.getByText('1', { exact: true }).waitFor({ state: 'detached' });

    await page.route('**/api/kommunikation/threads/*/nachrichten', (route) =>
      route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ error: 'Relay nicht erreichbar' }) }),
    );
    const box = page.getByLabel('Nachricht', { exact: true });
    await box.fill('Zweite Nachricht');
    await box.press('Enter');
    await page.getByTestId('thread-view').getByText('Relay nicht erreichbar').waitFor();
    assert.equal(await box.inputValue(), 'Zweite Nachricht');
    await page.context().close();
  });

  // About 5 s: one message whose answer is lost three times (the page's own
  // two retries among them), and the person's retry.
  it('a message whose answer is lost after A stored it, also when the page sends it again: sending again leaves it once at A and at B', async () => {
    const thread = await ok(fx.a.call('POST', '/kommunikation/threads', { partner_id: fx.a.partnerId, titel: 'Rezept Beispiel', text: 'Start Rezept' }), 'thread');
    const page = await openOrders(browser, fx.a, { path: '/kommunikation' });
    await page.getByTestId('thread-list').getByRole('button', { name: /Rezept Beispiel/ }).click();
    const view = page.getByTestId('thread-view');
    await view.getByText('Start Rezept').waitFor();
    const lost = await loseAnswerOf(page, '**/api/kommunikation/threads/*/nachrichten', 1, 3);
    const box = page.getByLabel('Nachricht', { exact: true });
    await box.pressSequentially('Metformin ist alle.', { delay: 10 });
    await box.press('Enter');
    await view.getByRole('alert').waitFor();
    assert.equal((await lost.answer).status, 200);
    assert.equal(calls(page, 'POST', `/kommunikation/threads/${thread.id}/nachrichten`).length, 3);
    assert.equal(await box.inputValue(), 'Metformin ist alle.');
    await box.press('Enter');
    await view.getByTestId('message').filter({ hasText: 'Metformin ist alle.' }).waitFor();
    assert.equal(await box.inputValue(), '');

    const sent = calls(page, 'POST', `/kommunikation/threads/${thread.id}/nachrichten`);
    assert.equal(sent.length, 4);
    assert.equal(new Set(sent.map((c) => c.key)).size, 1);
    const texts = async (org, id) => (await ok(org.call('GET', `/kommunikation/threads/${id}`), 'GET thread')).nachrichten.map((n) => n.text);
    assert.deepEqual(await texts(fx.a, thread.id), ['Start Rezept', 'Metformin ist alle.']);
    const there = await eventually(async () => {
      const t = (await fx.b.call('GET', '/kommunikation/threads')).body.find((x) => x.titel === 'Rezept Beispiel');
      return t && (await texts(fx.b, t.id)).length === 2 ? t : null;
    }, { what: 'the message at B' });
    assert.deepEqual(await texts(fx.b, there.id), ['Start Rezept', 'Metformin ist alle.']);
    await page.context().close();
  });

  it("the practice's answer shows in the open conversation with the next list load, the typed text and the place read kept; selecting the thread again loads it too", async () => {
    const titel = 'Rückfrage Verbandswechsel';
    const earlier = Array.from({ length: 12 }, (_, i) => `Frühere Notiz ${i + 1}: Verband trocken, Wundrand reizlos.`);
    const mine = await ok(fx.a.call('POST', '/kommunikation/threads', { partner_id: fx.a.partnerId, titel, text: earlier[0] }), 'thread');
    for (const text of earlier.slice(1)) await ok(fx.a.call('POST', `/kommunikation/threads/${mine.id}/nachrichten`, { text }), 'earlier message');
    const there = await eventually(async () => (await fx.b.call('GET', '/kommunikation/threads')).body.find((t) => t.titel === titel), { what: 'thread at B' });
    const lastAtA = async () => (await fx.a.call('GET', '/kommunikation/threads')).body.find((t) => t.id === mine.id).letzte_nachricht;

    const page = await openOrders(browser, fx.a, { path: '/kommunikation' });
    const row = page.getByTestId('thread-list').getByRole('button', { name: new RegExp(titel) });
    const view = page.getByTestId('thread-view');
    const message = (text) => view.getByTestId('message').filter({ hasText: text });
    await row.click();
    await message(earlier.at(-1)).waitFor();
    const box = page.getByLabel('Nachricht', { exact: true });
    await box.pressSequentially('Danke, wir wechseln', { delay: 20 });

    // The practice answers; the conversation shows it with the list's next load (every 15 s).
    await ok(fx.b.call('POST', `/kommunikation/threads/${there.id}/nachrichten`, { text: 'Bitte täglich wechseln.' }), 'answer at B');
    await eventually(async () => (await lastAtA()) === 'Bitte täglich wechseln.', { what: 'the answer at A' });
    await message('Bitte täglich wechseln.').waitFor({ timeout: 20_000 });
    assert.equal(await box.inputValue(), 'Danke, wir wechseln');
    assert.ok(await box.evaluate((el) => el === document.activeElement), 'the composer keeps the focus');
    await box.pressSequentially(' täglich.', { delay: 20 });
    assert.equal(await box.inputValue(), 'Danke, wir wechseln täglich.');
    await row.getByTestId('unread').waitFor({ state: 'detached' });

    // Scrolled up to the first notes, the next answer does not take the person away from them.
    const messages = view.getByTestId('messages');
    assert.ok(await messages.evaluate((el) => el.scrollHeight > el.clientHeight + 100), 'the conversation is longer than its pane');
    await messages.evaluate((el) => (el.scrollTop = 0));
    await message(earlier[0]).waitFor();
    await ok(fx.b.call('POST', `/kommunikation/threads/${there.id}/nachrichten`, { text: 'Und bitte dokumentieren.' }), 'second answer at B');
    await eventually(async () => (await lastAtA()) === 'Und bitte dokumentieren.', { what: 'the second answer at A' });
    // The list's loads are held, so that only selecting the open thread again can load it.
    const held = [];
    await page.route('**/api/kommunikation/threads', (route) => (route.request().method() === 'GET' ? held.push(route) : route.fallback()));
    await row.click();
    await message('Und bitte dokumentieren.').waitFor({ timeout: 5_000 });
    assert.equal(await messages.evaluate((el) => el.scrollTop), 0);
    assert.equal(await box.inputValue(), 'Danke, wir wechseln täglich.');
    await page.unroute('**/api/kommunikation/threads');
    for (const route of held) await route.fallback().catch(() => {});
    await page.context().close();
  });

  it('"Nachricht öffnen" of a visit opens its thread in "/kommunikation"', async () => {
    const page = await openOrders(browser, fx.a, { path: '/besuche' });
    await page.getByLabel('Status').selectOption('alle');
    await page.getByTestId('visit-list').getByText('Klein, Clara').first().click();
    await button(dialog(page, 'Klein, Clara'), 'Nachricht öffnen').click();
    await page.getByTestId('thread-view').getByText('Hausbesuch Klein, Clara').waitFor();
    assert.equal(new URL(page.url()).hash, '#/kommunikation');
    await page.context().close();
  });

  it("a visit's upload, download and conversation each say their own failure, the last one alone; a file that goes up is listed", async () => {
    const page = await openOrders(browser, fx.a, { path: '/besuche' });
    await page.getByLabel('Status').selectOption('alle');
    await page.getByTestId('visit-list').getByText('Klein, Clara').first().click();
    const d = dialog(page, 'Klein, Clara');
    await button(d, 'Nachricht öffnen').waitFor();
    const refuse = (url, method) =>
      page.route(url, (route) =>
        route.request().method() === method
          ? route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ error: 'Speicher voll' }) })
          : route.fallback(),
      );
    const shown = (text) => d.getByText(text, { exact: true });
    const failures = ['Datei konnte nicht hochgeladen werden.', 'Unterhaltung konnte nicht geöffnet werden.', 'Datei konnte nicht gespeichert werden.'];
    const onlyShown = async (text) => {
      await shown(text).waitFor();
      for (const other of failures.filter((f) => f !== text)) assert.equal(await shown(other).count(), 0, other);
      assert.equal(await shown('Speicher voll').count(), 0);
    };

    await refuse('**/api/hausbesuche/*/dokumente', 'POST');
    await d.locator('input[type=file]').setInputFiles(file('verband.pdf'));
    await onlyShown(failures[0]);
    await page.unroute('**/api/hausbesuche/*/dokumente');
    await d.locator('input[type=file]').setInputFiles(file('verband.pdf'));
    const listed = d.getByRole('listitem').filter({ hasText: 'verband.pdf' }).getByRole('button', { name: 'Herunterladen: verband.pdf', exact: true });
    await listed.waitFor();
    await shown(failures[0]).waitFor({ state: 'detached' });

    await refuse('**/api/kommunikation/threads/fuer-vorgang', 'POST');
    await button(d, 'Nachricht öffnen').click();
    await onlyShown(failures[1]);
    assert.equal(await button(d, 'Nachricht öffnen').isEnabled(), true);
    assert.match(new URL(page.url()).hash, /^#\/besuche/);

    await refuse('**/api/hausbesuche/*/dokumente/*', 'GET');
    await listed.click();
    await onlyShown(failures[2]);
    await page.context().close();
  });
});

describe('roles', () => {
  it('a care worker without administrator rights works on all three screens', async () => {
    const user = await fx.a.addUser({ email: 'pflege@sonnenschein.example', name: 'Paula Pflege' });
    const page = await openOrders(browser, fx.a, { path: '/besuche', token: user.token });
    await button(page, 'Hausbesuch anfragen').waitFor();
    await page.goto(page.url().replace(/#.*/, '#/kalender'));
    await button(page, 'Neuer Termin', false).waitFor();
    await page.goto(page.url().replace(/#.*/, '#/kommunikation'));
    await button(page, 'Neue Nachricht').waitFor();
    await page.context().close();
  });
});
