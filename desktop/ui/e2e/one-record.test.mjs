// Two people, one record, in Debian's Chromium against care service A and
// practice B of two-orgs.mjs: a nurse and the office on two logged-in pages
// of A, the practice through B's API. A save made from an older state is
// refused with what was typed kept and says what changed; an open dialog
// follows its record; "Abbrechen" cancels; the sidebar leads to one
// patient's archive. Each case checks what the servers stored. Berlin time.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { eventually } from './two-orgs.mjs';
import { createAtA, ok, openOrders, screensOnTwoOrgs } from './orders-support.mjs';

let browser;
let fx;
let nurse;

screensOnTwoOrgs((started) => ({ browser, fx } = started));

const button = (scope, name, exact = true) => scope.getByRole('button', { name, exact });
const dialog = (page, name) => page.getByRole('dialog', { name });
const typed = (locator, text) => locator.pressSequentially(text, { delay: 20 });
// Typed after what the field holds, as a person clicks behind its text first.
async function typedAtEnd(locator, text) {
  await locator.click();
  await locator.press('End');
  await typed(locator, text);
}
const notice = (scope) => scope.getByTestId('changed-notice');
const localIso = (y, m, d, h = 0, min = 0) => new Date(y, m - 1, d, h, min).toISOString();
const dayCell = (page, key) => page.getByTestId('month').locator(`[data-day="${key}"]`);
const WIDE = 'von=2020-01-01T00:00:00.000Z&bis=2030-01-01T00:00:00.000Z';

// The nurse, a colleague of the office at A, logged in on a page of her own.
async function nurseToken() {
  nurse ??= await fx.a.addUser({ email: 'pflege@sonnenschein.example', name: 'Paula Pflege' });
  return nurse.token;
}

// Every write the page sends, with the version it names and the answer.
function writesOf(page) {
  const writes = [];
  page.on('response', async (response) => {
    const request = response.request();
    if (!request.url().includes('/api/') || request.method() === 'GET' || request.method() === 'OPTIONS') return;
    writes.push({ method: request.method(), path: new URL(request.url()).pathname.replace(/^\/api/, ''), ifMatch: (await request.allHeaders())['if-match'], status: response.status() });
  });
  return writes;
}

// The first `count` writes to `path`, once they are recorded: the page can
// show an answer before its recording here has read the request's headers.
function sentTo(writes, path, { count = 1, what = `a write to ${path}` } = {}) {
  return eventually(() => {
    const sent = writes.filter((w) => w.path === path);
    return sent.length >= count && sent.slice(0, count);
  }, { what });
}

async function patientAtA(id) {
  return (await ok(fx.a.call('GET', '/patients-all'), 'GET /patients-all')).find((p) => p.id === id);
}

// A patient's card on the patients screen, its group and practice opened.
async function patientCard(page, group, name) {
  const panel = page.getByTestId('care-group').filter({ has: page.getByText(group, { exact: true }) }).first();
  await panel.getByRole('button', { name: group }).first().click();
  await panel.getByRole('button', { name: fx.b.name }).click();
  return page.getByRole('article', { name });
}

async function editPatient(page, group, name) {
  await button(await patientCard(page, group, name), `Bearbeiten: ${name}`).click();
  return dialog(page, 'Patient bearbeiten');
}

describe('patients', () => {
  it("two edits of one patient: the second is refused with its typed date kept, the first's note stays, and loading the current state keeps both", async () => {
    const anna = fx.patients[0];
    const office = await openOrders(browser, fx.a, { path: '/versorgung' });
    const officeWrites = writesOf(office);
    const care = await openOrders(browser, fx.a, { path: '/versorgung', token: await nurseToken() });
    const stored = await patientAtA(anna.a);

    const byNurse = await editPatient(care, 'WG Sonnenhof', 'Muster, Anna');
    const byOffice = await editPatient(office, 'WG Sonnenhof', 'Muster, Anna');
    const note = 'Allergie: Penicillin. Schlüssel beim Nachbarn.';
    await typed(byNurse.getByLabel('Notiz zur Aufnahme'), note);
    await button(byNurse, 'Speichern').click();
    await byNurse.waitFor({ state: 'detached' });
    assert.equal((await patientAtA(anna.a)).aufnahme_notiz, note);

    const dob = byOffice.getByRole('textbox', { name: 'Geburtsdatum' });
    await dob.click();
    await office.keyboard.press('Control+A');
    await typed(dob, '04.02.1940');
    await button(byOffice, 'Speichern').click();
    const [refused] = await sentTo(officeWrites, '/patients', { what: "the office's save" });
    assert.deepEqual([refused.ifMatch, refused.status], [`"${stored.updated_at}"`, 409]);
    // The server's words: who changed the patient, and when.
    const refusal = notice(byOffice);
    // The colleague by her name, as the screens name her elsewhere.
    await refusal.getByText(/^Inzwischen geändert von Paula Pflege am /).waitFor();
    assert.equal(await dob.inputValue(), '04.02.1940');
    assert.equal(await byOffice.getByLabel('Notiz zur Aufnahme').inputValue(), '');
    const untouched = await patientAtA(anna.a);
    assert.deepEqual([untouched.aufnahme_notiz, untouched.dob], [note, '1940-02-03']);

    // The current state under what the office typed: the note comes in, the date stays.
    await button(refusal, 'Aktuellen Stand laden').click();
    await eventually(async () => (await byOffice.getByLabel('Notiz zur Aufnahme').inputValue()) === note, { what: "the nurse's note in the office's form" });
    assert.equal(await dob.inputValue(), '04.02.1940');
    await button(byOffice, 'Speichern').click();
    await byOffice.waitFor({ state: 'detached' });
    const saved = await patientAtA(anna.a);
    assert.deepEqual([saved.aufnahme_notiz, saved.dob], [note, '1940-02-04']);
    const [, secondSave] = await sentTo(officeWrites, '/patients', { count: 2, what: "the office's second save" });
    assert.equal(secondSave.status, 200);
    await office.context().close();
    await care.context().close();
  });

  it('a dialog open on a patient deleted meanwhile says so, keeps the typed note and cannot bring the patient back', async () => {
    const dora = await ok(fx.a.call('POST', '/patients', { first_name: 'Dora', last_name: 'Dreher', dob: '1944-04-04', assigned_partner_id: fx.a.partnerId }), 'POST /patients');
    await eventually(async () => (await fx.b.call('GET', '/patients-all')).body.some((p) => p.remote_ref === dora.remote_ref), { what: 'Dora at B' });
    const care = await openOrders(browser, fx.a, { path: '/versorgung', token: await nurseToken() });
    const careWrites = writesOf(care);
    const office = await openOrders(browser, fx.a, { path: '/versorgung' });
    const d = await editPatient(care, 'Einzelversorgung', 'Dreher, Dora');

    await button(await patientCard(office, 'Einzelversorgung', 'Dreher, Dora'), 'Löschen: Dreher, Dora').click();
    await button(dialog(office, 'Patient "Dora Dreher" wirklich löschen?'), 'Löschen').click();
    await eventually(async () => !(await fx.b.call('GET', '/patients-all')).body.some((p) => p.remote_ref === dora.remote_ref), { what: 'Dora gone at B' });

    await typed(d.getByLabel('Notiz zur Aufnahme'), 'Pflegegrad 2');
    // Said by the screen's next load, or by the server's refusal: either way before anything is stored.
    // The load can disable "Speichern" at any moment, also while it is being clicked, so the click is
    // not awaited: the notice is what the person sees either way.
    void button(d, 'Speichern').click({ timeout: 30_000 }).catch(() => {});
    await notice(d).getByText(/^Inzwischen gelöscht/).waitFor({ timeout: 30_000 });
    assert.equal(await button(d, 'Speichern').isDisabled(), true);
    assert.equal(await d.getByLabel('Notiz zur Aufnahme').inputValue(), 'Pflegegrad 2');
    assert.ok(careWrites.filter((w) => w.path === '/patients').every((w) => w.status === 409), JSON.stringify(careWrites));
    assert.equal(await patientAtA(dora.id), undefined);
    assert.equal((await fx.a.call('GET', '/patients-all')).body.some((p) => p.remote_ref === dora.remote_ref), false);
    await office.context().close();
    await care.context().close();
  });
});

describe('partners', () => {
  // The refused save shows the colleague's contact beside what was typed;
  // loading the current state keeps the typed name, takes the colleague's
  // number, and the save goes through from there. Refused once more, and
  // "Abbrechen": the card shows the colleague's contact, not the one before.
  it("a partner's contact saved from a card shown before a colleague's save is refused with the server's words, shows the colleague's contact, and saves from there", async () => {
    const page = await openOrders(browser, fx.a, { path: '/partner' });
    const writes = writesOf(page);
    const path = `/partners/${fx.a.partnerId}/contact`;
    const stored = async () => (await ok(fx.a.call('GET', '/partners'), 'GET /partners')).find((p) => p.id === fx.a.partnerId);
    const shown = await stored();
    const card = page.getByRole('article', { name: fx.b.name });
    await button(card, `Bearbeiten: ${fx.b.name}`).click();
    await typed(card.getByLabel('Ansprechpartner'), 'Herr Alt');
    const colleague = { contact_name: 'Frau Neu', contact_info: '030 999' };
    await ok(fx.a.call('PUT', path, colleague, await nurseToken()), 'contact by the nurse');
    await button(card, 'Speichern').click();
    await notice(card).getByText(/^Inzwischen geändert/).waitFor();
    const [refused] = await sentTo(writes, path);
    assert.deepEqual([refused.ifMatch, refused.status], [`"${shown.updated_at}"`, 409]);
    assert.equal(await card.getByLabel('Ansprechpartner').inputValue(), 'Herr Alt');
    await card.getByTestId('contact-stored').getByText('Gespeichert: Frau Neu · 030 999', { exact: true }).waitFor();
    const byColleague = await stored();
    assert.deepEqual([byColleague.contact_name, byColleague.contact_info], [colleague.contact_name, colleague.contact_info]);

    await button(card, 'Aktuellen Stand laden').click();
    await notice(card).getByText(/^Aktueller Stand geladen\. Auch dort geändert: Ansprechpartner\./).waitFor();
    assert.equal(await card.getByLabel('Ansprechpartner').inputValue(), 'Herr Alt');
    assert.equal(await card.getByLabel('Telefon / E-Mail').inputValue(), '030 999');
    await button(card, 'Speichern').click();
    await card.getByLabel('Ansprechpartner').waitFor({ state: 'detached' });
    await card.getByText('Herr Alt', { exact: true }).waitFor();
    const [, saved] = await sentTo(writes, path, { count: 2 });
    assert.deepEqual([saved.ifMatch, saved.status], [`"${byColleague.updated_at}"`, 200]);
    const mine = await stored();
    assert.deepEqual([mine.contact_name, mine.contact_info], ['Herr Alt', '030 999']);

    await button(card, `Bearbeiten: ${fx.b.name}`).click();
    await typed(card.getByLabel('Telefon / E-Mail'), ' / 12');
    await ok(fx.a.call('PUT', path, { contact_name: 'Frau Neu', contact_info: '030 111' }, await nurseToken()), 'contact by the nurse again');
    await button(card, 'Speichern').click();
    await notice(card).getByText(/^Inzwischen geändert/).waitFor();
    await button(card, 'Abbrechen').click();
    await card.getByText('Frau Neu', { exact: true }).waitFor();
    await card.getByText('030 111', { exact: true }).waitFor();
    assert.equal(await card.getByText('Herr Alt').count(), 0);
    await page.context().close();
  });
});

describe('calendar', () => {
  // A proposal of the practice, as A has it; its copy at B.
  async function proposalOfB(titel, day) {
    const atB = await ok(
      fx.b.call('POST', '/kalender/termine', {
        partner_id: fx.b.partnerId, titel, kategorie: 'besprechung', farbe: '#2563eb', start: localIso(2026, 12, day, 9), ende: localIso(2026, 12, day, 10),
      }),
      'POST at B',
    );
    const atA = await eventually(async () => (await fx.a.call('GET', `/kalender/termine?${WIDE}`)).body.find((t) => t.remote_ref === atB.remote_ref), {
      what: 'the proposal at A',
    });
    return { atA, atB };
  }

  const statusAt = async (org, id) => (await ok(org.call('GET', `/kalender/termine/${id}`), 'GET appointment')).status;

  async function counterRow(page, day, titel) {
    await dayCell(page, day).getByText(`09:00 ${titel}`).click();
    const d = dialog(page, titel);
    await button(d, 'Gegenvorschlag').click();
    for (const [label, text] of [
      ['Vorschlag Start', '22.12.2026'],
      ['Vorschlag Start Uhrzeit', '14:00'],
      ['Vorschlag Ende', '22.12.2026'],
      ['Vorschlag Ende Uhrzeit', '15:00'],
    ]) {
      const field = d.getByLabel(label, { exact: true });
      await field.click();
      await page.keyboard.press('Control+A');
      await typed(field, text);
    }
    return d;
  }

  it('B cancels while A types a counter-proposal: sending is refused, the dialog shows the cancellation, and it stays cancelled on both sides', async () => {
    const { atA, atB } = await proposalOfB('Quartalsgespräch', 21);
    const page = await openOrders(browser, fx.a, { path: '/kalender', clock: new Date(2026, 11, 14, 8) });
    const writes = writesOf(page);
    // The dialog's own reload (after its first load) waits here until let go,
    // so that "Senden" is pressed before the dialog could learn of the change.
    let loads = 0;
    let release;
    const released = new Promise((resolve) => (release = resolve));
    await page.route(`**/api/kalender/termine/${atA.id}`, async (route) => {
      if (route.request().method() === 'GET' && ++loads > 1) await released;
      await route.fallback();
    });
    const d = await counterRow(page, '2026-12-21', 'Quartalsgespräch');
    await ok(fx.b.call('POST', `/kalender/termine/${atB.id}/stornieren`), 'cancel at B');
    await eventually(async () => (await statusAt(fx.a, atA.id)) === 'storniert', { what: 'the cancellation at A' });

    await button(d, 'Senden').click();
    const [refused] = await sentTo(writes, `/kalender/termine/${atA.id}/vorschlagen`, { what: 'the counter-proposal sent' });
    assert.deepEqual([refused.ifMatch, refused.status], [`"${atA.updated_at}"`, 409]);
    assert.match(await notice(d).innerText(), /^Inzwischen geändert .*Praxis/);
    assert.equal(await d.getByLabel('Vorschlag Start Uhrzeit', { exact: true }).inputValue(), '14:00');
    // Pressed while the held reload still waits: once that reload lands, the
    // dialog knows of the cancellation and offers only closing, and on a busy
    // machine it may land before a press that follows the release.
    await button(notice(d), 'Aktuellen Stand laden').click();
    release();
    await d.getByText('Storniert', { exact: true }).waitFor();
    assert.equal(await button(d, 'Senden').count(), 0);
    assert.equal(await button(d, 'Gegenvorschlag').count(), 0);
    assert.equal(await statusAt(fx.a, atA.id), 'storniert');
    assert.equal(await statusAt(fx.b, atB.id), 'storniert');
    const there = await ok(fx.b.call('GET', `/kalender/termine/${atB.id}`), 'GET at B');
    assert.equal(there.vorgeschlagener_start, atB.vorgeschlagener_start);
    await page.context().close();
  });

  it("an open dialog follows its appointment: the practice's cancellation shows before anything is sent", async () => {
    const { atA, atB } = await proposalOfB('Visite Praxis', 18);
    const page = await openOrders(browser, fx.a, { path: '/kalender', clock: new Date(2026, 11, 14, 8) });
    const writes = writesOf(page);
    const d = await counterRow(page, '2026-12-18', 'Visite Praxis');
    await ok(fx.b.call('POST', `/kalender/termine/${atB.id}/stornieren`), 'cancel at B');
    await eventually(async () => (await statusAt(fx.a, atA.id)) === 'storniert', { what: 'the cancellation at A' });
    // The dialog asks again at the frame's pace (15 s).
    await notice(d).getByText(/^Inzwischen von der Praxis „Praxis Dr\. Adler“ storniert \(/).waitFor({ timeout: 30_000 });
    await d.getByText('Storniert', { exact: true }).waitFor();
    assert.equal(await button(d, 'Senden').count(), 0);
    assert.deepEqual(writes, []);
    assert.equal(await statusAt(fx.a, atA.id), 'storniert');
    await page.context().close();
  });

  // A shared appointment the office made at A (so A's trail holds its
  // creation), opened on the nurse's page, and its copy at B.
  async function sharedOfA(titel, day) {
    const atA = await ok(
      fx.a.call('POST', '/kalender/termine', {
        partner_id: fx.a.partnerId, titel, ort: 'Praxis', kategorie: 'besprechung', farbe: '#2563eb', start: localIso(2026, 12, day, 11), ende: localIso(2026, 12, day, 12),
      }),
      'shared appointment at A',
    );
    const atB = await eventually(async () => (await fx.b.call('GET', `/kalender/termine?${WIDE}`)).body.find((t) => t.remote_ref === atA.remote_ref), {
      what: 'the appointment at B',
    });
    const page = await openOrders(browser, fx.a, { path: '/kalender', token: await nurseToken(), clock: new Date(2026, 11, 14, 8) });
    await dayCell(page, `2026-12-${day}`).getByText(`11:00 ${titel}`).click();
    return { atA, atB, page, d: page.getByRole('dialog') };
  }

  const storedAt = async (org, id) => ok(org.call('GET', `/kalender/termine/${id}`), 'GET appointment');

  // Both copies hold `field` as the appointment was made, and are cancelled.
  async function cancelledAsMade(atA, atB, field) {
    for (const [org, made] of [[fx.a, atA], [fx.b, atB]]) {
      const stored = await storedAt(org, made.id);
      assert.deepEqual([stored[field], stored.status], [made[field], 'storniert']);
    }
  }

  // What the form shows once the appointment is cancelled: the typed title,
  // to be copied, the status, and no way to save.
  async function endedForm(d, titel) {
    assert.equal(await d.getByLabel('Titel').inputValue(), titel);
    assert.equal(await d.getByLabel('Titel').isEditable(), false);
    await d.getByText('Storniert', { exact: true }).waitFor();
    assert.equal(await button(d, 'Speichern').count(), 0);
    assert.equal(await button(d, 'Abbrechen').count(), 0);
    await d.getByLabel('Titel').press('Enter');
  }

  it('the practice cancels while the nurse edits: the dialog says so by the practice\'s name with her title kept, offers only closing, and nothing is stored or sent', async () => {
    const { atA, atB, page, d } = await sharedOfA('Fallbesprechung Klein', 17);
    const writes = writesOf(page);
    await button(d, 'Bearbeiten').click();
    await typedAtEnd(d.getByLabel('Titel'), ' (verschoben)');
    await ok(fx.b.call('POST', `/kalender/termine/${atB.id}/stornieren`), 'cancel at B');
    await eventually(async () => (await storedAt(fx.a, atA.id)).status === 'storniert', { what: 'the cancellation at A' });

    // The dialog's next load (every 15 s) names the practice, not the office that made the appointment.
    await notice(d).getByText(/^Inzwischen von der Praxis „Praxis Dr\. Adler“ storniert \(.*\)\. Ihre Änderungen lassen sich nicht mehr speichern/).waitFor({ timeout: 30_000 });
    await endedForm(d, 'Fallbesprechung Klein (verschoben)');
    // The current state under the typed title: still cancelled, still said so.
    await button(notice(d), 'Aktuellen Stand laden').click();
    await button(notice(d), 'Aktuellen Stand laden').waitFor({ state: 'detached' });
    assert.match(await notice(d).innerText(), /^Inzwischen von der Praxis „Praxis Dr\. Adler“ storniert/);
    await endedForm(d, 'Fallbesprechung Klein (verschoben)');
    await button(d, 'Schließen').click();
    await d.waitFor({ state: 'detached' });

    assert.deepEqual(writes, []);
    await cancelledAsMade(atA, atB, 'titel');
    await page.context().close();
  });

  it('a save pressed before the dialog learned of the cancellation is refused by the server, which names the practice; the current state then shows it cancelled', async () => {
    const { atA, atB, page, d } = await sharedOfA('Pflegevisite Beispiel', 18);
    const writes = writesOf(page);
    // The dialog's own reloads wait here, so that "Speichern" meets the cancellation first.
    let release;
    const released = new Promise((resolve) => (release = resolve));
    let loads = 0;
    await page.route(`**/api/kalender/termine/${atA.id}`, async (route) => {
      if (route.request().method() === 'GET' && ++loads > 1) await released;
      await route.fallback();
    });
    await button(d, 'Bearbeiten').click();
    await typedAtEnd(d.getByLabel('Ort'), ', Raum 2');
    await ok(fx.b.call('POST', `/kalender/termine/${atB.id}/stornieren`), 'cancel at B');
    await eventually(async () => (await storedAt(fx.a, atA.id)).status === 'storniert', { what: 'the cancellation at A' });

    await button(d, 'Speichern').click();
    await notice(d).getByText(/^Inzwischen geändert von der Praxis „Praxis Dr\. Adler“ am .* Ihre Änderung wurde nicht gespeichert\./).waitFor();
    const [refused] = await sentTo(writes, `/kalender/termine/${atA.id}/bearbeiten`);
    assert.deepEqual([refused.ifMatch, refused.status], [`"${atA.updated_at}"`, 409]);
    release();
    await button(notice(d), 'Aktuellen Stand laden').click();
    await notice(d).getByText(/^Inzwischen von der Praxis „Praxis Dr\. Adler“ storniert/).waitFor();
    assert.equal(await d.getByLabel('Ort').inputValue(), 'Praxis, Raum 2');
    await endedForm(d, 'Pflegevisite Beispiel');
    assert.equal(writes.length, 1);
    await cancelledAsMade(atA, atB, 'ort');
    await page.context().close();
  });

  it("a colleague's change shows in the open dialog by her name, and the practice's by its name, never the one who made the appointment", async () => {
    const { atA, atB, page, d } = await sharedOfA('Angehörigengespräch', 21);
    await d.getByText('Geteilt mit').waitFor();
    // The nurse (Paula Pflege) has it open; the office (Sabine Sonne, who made it) changes the place.
    await ok(fx.a.call('POST', `/kalender/termine/${atA.id}/bearbeiten`, { titel: 'Angehörigengespräch', ort: 'Wohnküche', kategorie: 'besprechung', farbe: '#2563eb' }), 'edit by the office');
    await notice(d).getByText(/^Inzwischen geändert von Sabine Sonne \(/).waitFor({ timeout: 30_000 });
    await d.getByText('Ort: Wohnküche').waitFor();
    await ok(fx.b.call('POST', `/kalender/termine/${atB.id}/stornieren`), 'cancel at B');
    await notice(d).getByText(/^Inzwischen von der Praxis „Praxis Dr\. Adler“ storniert \(/).waitFor({ timeout: 30_000 });
    await page.context().close();
  });

  it('"Abbrechen" drops what was typed: the next "Bearbeiten" shows the stored title and place, and a save stores them', async () => {
    const stored = await ok(
      fx.a.call('POST', '/kalender/termine', {
        titel: 'Teamrunde', ort: 'Büro', kategorie: 'allgemein', farbe: '#64748b', start: localIso(2026, 12, 16, 13), ende: localIso(2026, 12, 16, 14),
      }),
      'private appointment',
    );
    const page = await openOrders(browser, fx.a, { path: '/kalender', clock: new Date(2026, 11, 14, 8) });
    await dayCell(page, '2026-12-16').getByText('13:00 Teamrunde').click();
    const d = page.getByRole('dialog');
    await button(d, 'Bearbeiten').click();
    await typed(d.getByLabel('Titel'), ' abgesagt');
    await typed(d.getByLabel('Ort'), ', Raum 3');
    await button(d, 'Abbrechen').click();
    // Typed entries are dropped once the person says so.
    await button(page.getByRole('dialog', { name: 'Änderungen verwerfen?' }), 'Verwerfen').click();
    await button(d, 'Bearbeiten').click();
    assert.equal(await d.getByLabel('Titel').inputValue(), 'Teamrunde');
    assert.equal(await d.getByLabel('Ort').inputValue(), 'Büro');
    await button(d, 'Speichern').click();
    await d.waitFor({ state: 'detached' });
    const after = await ok(fx.a.call('GET', `/kalender/termine/${stored.id}`), 'GET appointment');
    assert.deepEqual([after.titel, after.ort], ['Teamrunde', 'Büro']);
    await page.context().close();
  });
});

describe('archive', () => {
  it('the sidebar leads to the chosen patient\'s rows only, not to another with the same last name', async () => {
    const max = { first_name: 'Max', last_name: 'Muster', dob: '1950-05-05' };
    const own = await ok(fx.a.call('POST', '/patients', { ...max, assigned_partner_id: fx.a.partnerId }), 'POST /patients');
    const anna = fx.patients[0];
    const made = [await createAtA(fx, anna, { description: 'Rezept für Anna' }), await createAtA(fx, { ...max, remote_ref: own.remote_ref }, { description: 'Rezept für Max' })];
    for (const r of made) await ok(fx.a.call('POST', `/requests/${r.id}/confirm-received`), 'confirm');
    await ok(fx.a.call('PUT', '/archive-settings', { archive_delay_hours: 0 }), 'archive settings');
    await ok(fx.a.call('POST', '/archive-now'), 'archive now');
    const archived = (await ok(fx.a.call('GET', '/requests/archive?q=Muster&limit=200'), 'GET archive')).items;
    const annas = archived.filter((r) => r.patient_first_name === 'Anna').map((r) => r.id).sort();
    assert.ok(annas.length > 0 && archived.some((r) => r.patient_first_name === 'Max'));

    const page = await openOrders(browser, fx.a, { path: '/' });
    await page.getByLabel('Suche', { exact: true }).pressSequentially('Muster', { delay: 40 });
    const patients = page.getByRole('listbox', { name: 'Suchergebnisse' }).getByRole('group', { name: 'Patienten' });
    await patients.getByRole('option', { name: 'Muster, Max' }).waitFor();
    await patients.getByRole('option', { name: 'Muster, Anna' }).click();
    await page.getByRole('heading', { name: 'Archiv' }).waitFor();
    const rows = page.locator('tbody tr');
    await eventually(async () => (await rows.count()) === annas.length, { what: "Anna's rows" });
    const shown = await rows.allInnerTexts();
    assert.ok(shown.every((r) => r.includes('Muster, Anna')), shown.join('\n'));
    const links = await rows.locator('a').evaluateAll((as) => as.map((a) => a.getAttribute('href').split('/').pop()).sort());
    assert.deepEqual(links, annas);
    // Removing the chosen patient widens the search to everyone again.
    await button(page, 'Alle Patienten zeigen').click();
    await eventually(async () => (await rows.allInnerTexts()).some((r) => r.includes('Muster, Max')), { what: "Max's rows too" });
    await page.context().close();
  });
});
