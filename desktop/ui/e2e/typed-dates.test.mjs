// Dates and times typed key by key into the interface's own fields, in a
// Chromium whose language is English, against care service A (the page's
// side) and practice B of two-orgs.mjs; each case ends with what the servers
// stored. Berlin time, and at the end the same calendar from a Chromium whose
// machine runs in New York.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { UI_DIST, fixtureOfFile, launchChromium, serveDist } from './support.mjs';
import { eventually, start } from './two-orgs.mjs';
import { ok, openOrders } from './orders-support.mjs';

let browser;
let fx;

fixtureOfFile((started) => ({ browser, fx } = started), {
  begin: async (env) => {
    env.stop = async () => {
      await env.browser?.close();
      env.statics?.close();
      await env.fx?.stop();
    };
    env.statics = await serveDist(UI_DIST);
    env.browser = await launchChromium(['--lang=en-US']);
    env.fx = await start();
    return env;
  },
});

const DATE_TEXT = 'Bitte geben Sie ein Datum als TT.MM.JJJJ ein.';
// A date in the right form on a day the calendar lacks.
const NO_DAY_TEXT = 'Diesen Tag gibt es nicht.';
// A time in the hour the clock skips when summer time begins.
const NO_TIME_TEXT = 'Diese Uhrzeit gibt es an diesem Tag nicht: die Uhr springt von 2 auf 3 Uhr.';
const button = (scope, name, exact = true) => scope.getByRole('button', { name, exact });
const dialog = (page, name) => page.getByRole('dialog', { name });
const field = (scope, label) => scope.getByLabel(label, { exact: true });
const localIso = (y, m, d, h = 0, min = 0) => new Date(y, m - 1, d, h, min).toISOString();
const ALL_TIME = '?von=2020-01-01T00:00:00.000Z&bis=2030-01-01T00:00:00.000Z';

async function openEnglish(path, over = {}) {
  const page = await openOrders(browser, fx.a, { path, locale: 'en-US', ...over });
  assert.equal(await page.evaluate(() => navigator.language), 'en-US');
  return page;
}

// As a person types: into the field, over what it holds, one key at a time.
async function typeInto(input, text) {
  await input.click();
  await input.press('Control+A');
  await input.press('Backspace');
  await input.pressSequentially(text, { delay: 40 });
}

// A date-time field filled date first, then time; the date must stay.
async function typeDateThenTime(scope, label, date, time) {
  await typeInto(field(scope, label), date);
  await typeInto(field(scope, `${label} Uhrzeit`), time);
  assert.equal(await field(scope, label).inputValue(), date, `${label}: the date stays while the time is typed`);
}

async function appointment(org, check) {
  return eventually(async () => (await org.call('GET', `/kalender/termine${ALL_TIME}`)).body.find(check), { what: 'appointment' });
}

describe('date and time typed key by key', () => {
  it('"Neuer Termin" and the counter-proposal: a time typed after the date keeps the date, and the servers store both', async () => {
    const page = await openEnglish('/kalender', { clock: new Date(2026, 11, 14, 8) });
    await button(page, 'Neuer Termin', false).click();
    const d = dialog(page, 'Neuer Termin');
    await typeInto(field(d, 'Titel'), 'Pflegevisite');
    await typeDateThenTime(d, 'Start', '17.12.2026', '09:15');
    await typeDateThenTime(d, 'Ende', '17.12.2026', '10:30');
    await field(d, 'Mit Arztpraxis teilen').selectOption({ index: 1 });
    await button(d, 'Speichern').click();
    await d.waitFor({ state: 'detached' });
    const own = await appointment(fx.a, (t) => t.titel === 'Pflegevisite');
    assert.deepEqual([own.start, own.ende], [localIso(2026, 12, 17, 9, 15), localIso(2026, 12, 17, 10, 30)]);

    // The practice proposes; the page answers with other times, typed.
    const proposed = await ok(
      fx.b.call('POST', '/kalender/termine', {
        partner_id: fx.b.partnerId, titel: 'Fallkonferenz', kategorie: 'besprechung', farbe: '#2563eb',
        start: localIso(2026, 12, 21, 9), ende: localIso(2026, 12, 21, 10),
      }),
      'POST at B',
    );
    await appointment(fx.a, (t) => t.remote_ref === proposed.remote_ref);
    await page.reload();
    await page.getByTestId('month').locator('[data-day="2026-12-21"]').getByText('09:00 Fallkonferenz').click();
    const p = dialog(page, 'Fallkonferenz');
    await button(p, 'Gegenvorschlag').click();
    await typeDateThenTime(p, 'Vorschlag Start', '22.12.2026', '14:00');
    await typeDateThenTime(p, 'Vorschlag Ende', '22.12.2026', '15:45');
    await button(p, 'Senden').click();
    await p.getByText('Warten auf Antwort der Gegenseite.').waitFor();
    const atB = await appointment(fx.b, (t) => t.remote_ref === proposed.remote_ref && t.vorgeschlagener_start);
    assert.deepEqual([atB.vorgeschlagener_start, atB.vorgeschlagener_ende], [localIso(2026, 12, 22, 14), localIso(2026, 12, 22, 15, 45)]);
    await page.context().close();
  });

  it('the visit proposal: date, then time; an unreadable date is named on leaving and nothing is sent', async () => {
    const [anna] = fx.patients;
    const created = await ok(
      fx.a.call('POST', '/hausbesuche', {
        partner_id: fx.a.partnerId, patient_first_name: anna.first_name, patient_last_name: anna.last_name, patient_dob: anna.dob,
        grund: 'labor', prioritaet: 'routine', zeitraum_typ: 'diese_woche',
      }),
      'POST /hausbesuche',
    );
    const page = await openEnglish('/besuche');
    await page.getByTestId('visit-list').getByText(`${anna.last_name}, ${anna.first_name}`).first().click();
    const v = dialog(page, `${anna.last_name}, ${anna.first_name}`);
    await button(v, 'Termin vorschlagen').click();
    const date = field(v, 'Vorgeschlagener Termin');
    await typeInto(date, '31.02.2027');
    await typeInto(field(v, 'Vorgeschlagener Termin Uhrzeit'), '08:30');
    await page.keyboard.press('Tab');
    await v.getByText(NO_DAY_TEXT).waitFor();
    assert.equal(await date.getAttribute('aria-invalid'), 'true');
    assert.equal(await button(v, 'Senden').isDisabled(), true);

    await typeInto(date, '26.02.2027');
    assert.equal(await field(v, 'Vorgeschlagener Termin Uhrzeit').inputValue(), '08:30');
    assert.equal(await v.getByText(NO_DAY_TEXT).count(), 0);
    await button(v, 'Senden').click();
    await v.getByText('Sie haben vorgeschlagen: 26.02.2027, 08:30').waitFor();
    const stored = (await ok(fx.a.call('GET', `/hausbesuche/${created.id}`), 'GET visit')).hausbesuch;
    assert.equal(stored.vorgeschlagener_termin, localIso(2027, 2, 26, 8, 30));
    await page.context().close();
  });

  it('the patient dialog names a birth date it cannot read, beside the field, and saves none until it can', async () => {
    const page = await openEnglish('/versorgung');
    await button(page, 'Einzelpatient hinzufügen').click();
    const d = dialog(page, 'Neuen Patienten hinzufügen');
    await typeInto(field(d, 'Vorname'), 'Ida');
    await typeInto(field(d, 'Nachname'), 'Datumtest');
    const dob = d.getByRole('textbox', { name: 'Geburtsdatum' });
    const stored = async () => (await ok(fx.a.call('GET', '/patients-all'), 'GET /patients-all')).filter((p) => p.last_name === 'Datumtest');
    for (const [typed, said] of [['31.02.1941', NO_DAY_TEXT], ['5.3.41', DATE_TEXT]]) {
      await typeInto(dob, typed);
      await page.keyboard.press('Tab');
      const text = d.getByText(said);
      await text.waitFor();
      assert.equal(await dob.getAttribute('aria-invalid'), 'true');
      assert.equal(await dob.getAttribute('aria-describedby'), await text.getAttribute('id'));
      // "Speichern" says it again and leaves the focus on the date.
      await button(d, 'Speichern').click();
      await text.waitFor();
      assert.equal(await dob.evaluate((el) => el === document.activeElement), true);
      assert.equal(await dob.inputValue(), typed);
    }
    assert.deepEqual(await stored(), []);

    await typeInto(dob, '05.03.1941');
    assert.equal(await d.getByText(DATE_TEXT).count() + (await d.getByText(NO_DAY_TEXT).count()), 0);
    await page.keyboard.press('Enter');
    await d.waitFor({ state: 'detached' });
    const [ida, ...more] = await stored();
    assert.deepEqual([ida.dob, more.length], ['1941-03-05', 0]);
    await page.context().close();
  });

  it('the transport form adds no Dialyse whose date it cannot read nor at a time the clock skips; the sent order keeps date and time', async () => {
    const [anna] = fx.patients;
    const page = await openEnglish('/anfragen/neu');
    await page.getByRole('checkbox', { name: /Muster, Anna/ }).check();
    await button(page, 'Weiter (1 ausgewählt)').click();
    await button(page, 'Übernehmen und Leistungen bearbeiten').click();
    const card = page.getByRole('heading', { name: 'Muster, Anna' }).locator('xpath=ancestor::section[1]');
    await button(card, '+ Transportschein: Muster, Anna').click();
    await button(card, 'Dialyse').click();
    await typeInto(field(card, 'Einrichtung'), 'Dialysezentrum Mitte');
    const date = field(card, 'Termin — Datum');
    await typeInto(date, '31.02.2027');
    await typeInto(field(card, 'Termin — Uhrzeit'), '08:30');
    await button(card, 'Hinzufügen').click();
    await card.getByText(NO_DAY_TEXT).waitFor();
    assert.equal(await date.getAttribute('aria-invalid'), 'true');
    assert.equal(await card.getByText(/^Transportschein: Dialyse/).count(), 0);

    // A time in the hour the clocks skip in spring is refused as in every
    // other date field, not moved to another hour.
    const time = field(card, 'Termin — Uhrzeit');
    await typeInto(date, '28.03.2027');
    await typeInto(time, '02:30');
    await card.getByText(NO_TIME_TEXT).waitFor();
    assert.equal(await button(card, 'Hinzufügen').isDisabled(), true);
    assert.equal(await card.getByText(/^Transportschein: Dialyse/).count(), 0);
    await typeInto(time, '08:30');
    await card.getByText(NO_TIME_TEXT).waitFor({ state: 'detached' });

    await typeInto(date, '26.02.2027');
    await button(card, 'Hinzufügen').click();
    await card.getByText(/^Transportschein: Dialyse · Dialysezentrum Mitte/).waitFor();
    await button(page, 'Sammelanfrage senden').click();
    await page.getByRole('heading', { name: 'Inbox', exact: true }).waitFor();
    const sent = (await ok(fx.a.call('GET', '/requests?direction=outgoing'), 'GET /requests')).filter((r) => r.patient_last_name === anna.last_name);
    assert.deepEqual(sent.map((r) => [r.request_type, r.transport_ziel, r.transport_termin]), [['transport', 'dialyse', '2027-02-26T08:30']]);
    await page.context().close();
  });
});

// The organisation's calendar is Berlin's whatever zone the machine runs in:
// a Chromium started with TZ=America/New_York, its page left in that zone. On
// 28 March 2027 Berlin's clocks go from 02:00 to 03:00; New York changed two
// weeks before, so the two are six hours apart that day, and at 03:30 UTC it
// is the 28th in Berlin and still the 27th in New York.
describe('from a machine in New York', () => {
  let newYork;
  before(async () => {
    newYork = await launchChromium(['--lang=en-US'], { TZ: 'America/New_York' });
  });
  after(async () => {
    await newYork?.close();
  });

  it('the calendar\'s today, a time typed key by key, what the server stores and what the page shows are Berlin\'s', async () => {
    const page = await openOrders(newYork, fx.a, { path: '/kalender', locale: 'en-US', timezoneId: null, clock: new Date('2027-03-28T03:30:00Z') });
    assert.deepEqual(
      await page.evaluate(() => [Intl.DateTimeFormat().resolvedOptions().timeZone, new Date().getDate()]),
      ['America/New_York', 27],
    );
    const month = page.getByTestId('month');
    assert.match(await month.locator('[data-day="2027-03-28"] button').first().getAttribute('class'), /bg-brand/);
    assert.doesNotMatch(await month.locator('[data-day="2027-03-27"] button').first().getAttribute('class'), /bg-brand/);

    await button(page, 'Neuer Termin', false).click();
    const d = dialog(page, 'Neuer Termin');
    // The preselected start is today at 09:00 in Berlin.
    assert.deepEqual([await field(d, 'Start').inputValue(), await field(d, 'Start Uhrzeit').inputValue()], ['28.03.2027', '09:00']);
    await typeInto(field(d, 'Titel'), 'Zeitzonenvisite');
    // 02:30 does not happen in Berlin that night: refused beside the field.
    await typeDateThenTime(d, 'Start', '28.03.2027', '02:30');
    await page.keyboard.press('Tab');
    await d.getByText('Diese Uhrzeit gibt es an diesem Tag nicht', { exact: false }).waitFor();
    assert.equal(await field(d, 'Start').getAttribute('aria-invalid'), 'true');
    await typeInto(field(d, 'Start Uhrzeit'), '08:30');
    await typeDateThenTime(d, 'Ende', '28.03.2027', '09:45');
    assert.equal(await d.getByText('Diese Uhrzeit gibt es an diesem Tag nicht', { exact: false }).count(), 0);
    await button(d, 'Speichern').click();
    await d.waitFor({ state: 'detached' });
    const stored = await appointment(fx.a, (t) => t.titel === 'Zeitzonenvisite');
    // 08:30 and 09:45 summer time in Berlin.
    assert.deepEqual([stored.start, stored.ende], ['2027-03-28T06:30:00.000Z', '2027-03-28T07:45:00.000Z']);

    await month.locator('[data-day="2027-03-28"]').getByText('08:30 Zeitzonenvisite').click();
    const shown = dialog(page, 'Zeitzonenvisite');
    await shown.getByText('28.03.2027, 08:30 – 28.03.2027, 09:45').waitFor();
    await page.context().close();
  });
});
