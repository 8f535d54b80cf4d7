// What a person typed stays with the record it was typed for, and nothing
// looks sent that was not: drafts per conversation, a new visit whose file
// did not arrive, the fixed times of an edited appointment and the cart of
// an order whose practice is changed. In Debian's Chromium against care
// service A and practice B of two-orgs.mjs; typed key by key, and checked
// on the servers, not only on the page.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { describe, it } from 'node:test';
import { calls, germanDate, ok, openOrders, pdfBytes, screensOnTwoOrgs } from './orders-support.mjs';
import { eventually } from './two-orgs.mjs';

let browser;
let fx;

screensOnTwoOrgs((started) => ({ browser, fx } = started));

const button = (scope, name, exact = true) => scope.getByRole('button', { name, exact });
const dialog = (page, name) => page.getByRole('dialog', { name });
const typed = (locator, text) => locator.pressSequentially(text, { delay: 25 });
const refuse = (error) => (route) => route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ error }) });

describe('communication', () => {
  it('a draft stays in its thread: Enter in another sends nothing there, and a failed send\'s error shows in its own thread only', async () => {
    const started = {};
    for (const [titel, text] of [
      ['Rezept Muster', 'Start Rezept'],
      ['Termin Klein', 'Start Termin'],
    ]) {
      started[titel] = await ok(fx.a.call('POST', '/kommunikation/threads', { partner_id: fx.a.partnerId, titel, text }), 'thread');
    }
    const page = await openOrders(browser, fx.a, { path: '/kommunikation' });
    const list = page.getByTestId('thread-list');
    const view = page.getByTestId('thread-view');
    const box = page.getByLabel('Nachricht', { exact: true });
    const open = async (titel, first) => {
      await list.getByRole('button', { name: new RegExp(titel) }).click();
      await view.getByTestId('message').filter({ hasText: first }).waitFor();
    };

    await open('Rezept Muster', 'Start Rezept');
    await typed(box, 'Bitte Ramipril neu');
    await open('Termin Klein', 'Start Termin');
    assert.equal(await box.inputValue(), '');
    await box.press('Enter');
    await typed(box, 'Passt Dienstag?');
    await open('Rezept Muster', 'Start Rezept');
    assert.equal(await box.inputValue(), 'Bitte Ramipril neu');
    assert.equal(calls(page, 'POST', `/kommunikation/threads/${started['Termin Klein'].id}/nachrichten`).length, 0);

    await page.route('**/api/kommunikation/threads/*/nachrichten', refuse('Relay nicht erreichbar'));
    await box.press('Enter');
    await view.getByText('Relay nicht erreichbar').waitFor();
    assert.equal(await box.inputValue(), 'Bitte Ramipril neu');
    await open('Termin Klein', 'Start Termin');
    assert.equal(await view.getByText('Relay nicht erreichbar').count(), 0);
    assert.equal(await box.inputValue(), 'Passt Dienstag?');

    await page.unroute('**/api/kommunikation/threads/*/nachrichten');
    await box.press('Enter');
    await view.getByTestId('message').filter({ hasText: 'Passt Dienstag?' }).waitFor();
    assert.equal(await box.inputValue(), '');
    await open('Rezept Muster', 'Start Rezept');
    assert.equal(await box.inputValue(), 'Bitte Ramipril neu');
    await box.press('Enter');
    await view.getByTestId('message').filter({ hasText: 'Bitte Ramipril neu' }).waitFor();

    const texts = async (org, id) => (await ok(org.call('GET', `/kommunikation/threads/${id}`), 'GET thread')).nachrichten.map((m) => m.text);
    assert.deepEqual(await texts(fx.a, started['Rezept Muster'].id), ['Start Rezept', 'Bitte Ramipril neu']);
    assert.deepEqual(await texts(fx.a, started['Termin Klein'].id), ['Start Termin', 'Passt Dienstag?']);
    // The practice receives each text in its own conversation.
    for (const [titel, want] of [
      ['Rezept Muster', ['Start Rezept', 'Bitte Ramipril neu']],
      ['Termin Klein', ['Start Termin', 'Passt Dienstag?']],
    ]) {
      await eventually(
        async () => {
          const there = (await fx.b.call('GET', '/kommunikation/threads')).body.find((t) => t.titel === titel);
          return there && JSON.stringify(await texts(fx.b, there.id)) === JSON.stringify(want);
        },
        { what: `"${titel}" at B` },
      );
    }
    await page.context().close();
  });
});

describe('home visits', () => {
  it('a visit stored before its file failed: the dialog says so, shows what was stored, offers only a retry or skipping, and one visit stays', async () => {
    const [anna] = fx.patients;
    const page = await openOrders(browser, fx.a, { path: '/besuche' });
    await page.route('**/api/hausbesuche/*/dokumente', (route) =>
      route.request().method() === 'POST' ? refuse('Speicher voll')(route) : route.fallback(),
    );
    await button(page, 'Hausbesuch anfragen').first().click();
    const d = dialog(page, 'Hausbesuch anfragen');
    await d.getByLabel('Patient').selectOption({ label: `${anna.last_name}, ${anna.first_name} · geb. ${germanDate(anna.dob)}` });
    await d.getByLabel('Grund des Hausbesuchs').selectOption('wundkontrolle');
    await typed(d.getByLabel('Hinweise (optional)'), 'Hund vorhanden');
    await d.locator('input[type=file]').setInputFiles({ name: 'wunde.pdf', mimeType: 'application/pdf', buffer: pdfBytes('wunde') });
    await d.getByText('wunde.pdf', { exact: true }).waitFor();
    await button(d, 'Hausbesuch anfragen').click();

    const s = dialog(page, 'Hausbesuch angefragt');
    await s.getByText('Speicher voll').waitFor();
    await s.getByText('Der Hausbesuch wurde angefragt und gespeichert.', { exact: false }).waitFor();
    const shown = await s.getByTestId('stored-visit').innerText();
    for (const part of ['Muster, Anna', 'geb. 03.02.1940', 'Praxis Dr. Adler', 'Wundkontrolle', 'Routine', 'Diese Woche', 'Hund vorhanden', 'wunde.pdf', 'nicht hochgeladen']) {
      assert.ok(shown.includes(part), `"${part}" in ${JSON.stringify(shown)}`);
    }
    // Nothing left to change that would not be sent.
    for (const field of ['Patient', 'Grund des Hausbesuchs', 'Hinweise (optional)']) assert.equal(await s.getByLabel(field).count(), 0, field);
    for (const name of ['Dringend', 'Hausbesuch anfragen', 'wunde.pdf entfernen', /Datei hierher ziehen/]) assert.equal(await button(s, name).count(), 0, name);
    assert.deepEqual(await s.getByRole('button').allInnerTexts(), ['Überspringen', 'Erneut hochladen']);

    const uploads = () => page.apiCalls.filter((c) => c.method === 'POST' && c.url.endsWith('/dokumente')).length;
    await button(s, 'Erneut hochladen').click();
    await eventually(() => uploads() === 2, { what: 'the second upload' });
    await button(s, 'Erneut hochladen').waitFor();
    await s.getByText('Speicher voll').waitFor();
    await button(s, 'Überspringen').click();
    await s.waitFor({ state: 'detached' });
    await page.getByTestId('visit-list').getByText('Muster, Anna').waitFor();

    assert.equal(calls(page, 'POST', '/hausbesuche').length, 1);
    const mine = (await ok(fx.a.call('GET', '/hausbesuche'), 'GET /hausbesuche')).filter((v) => v.patient_last_name === 'Muster');
    assert.deepEqual(mine.map((v) => [v.grund, v.prioritaet, v.hinweise]), [['wundkontrolle', 'routine', 'Hund vorhanden']]);
    assert.deepEqual(await ok(fx.a.call('GET', `/hausbesuche/${mine[0].id}/dokumente`), 'GET dokumente'), []);
    await eventually(async () => (await fx.b.call('GET', '/hausbesuche')).body.some((v) => v.remote_ref === mine[0].remote_ref), {
      what: 'the visit at B',
    });
    await page.context().close();
  });
});

// Moments of the test's own Berlin calendar (TZ is set for the run).
const localIso = (y, m, d, h = 0, min = 0) => new Date(y, m - 1, d, h, min).toISOString();
const dayCell = (page, key) => page.getByTestId('month').locator(`[data-day="${key}"]`);

describe('calendar', () => {
  it('"Termin bearbeiten" shows Start and Ende fixed with a hint; the saved edit keeps the times on both sides', async () => {
    const shared = await ok(
      fx.a.call('POST', '/kalender/termine', {
        partner_id: fx.a.partnerId, titel: 'Visite Muster', kategorie: 'besprechung', farbe: '#2563eb',
        start: localIso(2026, 12, 17, 11), ende: localIso(2026, 12, 17, 12),
      }),
      'shared appointment',
    );
    await ok(
      fx.a.call('POST', '/kalender/termine', {
        titel: 'Teamrunde', kategorie: 'allgemein', farbe: '#64748b', start: localIso(2026, 12, 16, 13), ende: localIso(2026, 12, 16, 14),
      }),
      'private appointment',
    );
    const page = await openOrders(browser, fx.a, { path: '/kalender', clock: new Date(2026, 11, 14, 8) });
    await dayCell(page, '2026-12-17').getByText('11:00 Visite Muster').click();
    await button(dialog(page, 'Visite Muster'), 'Bearbeiten').click();
    const f = dialog(page, 'Termin bearbeiten');
    for (const [label, value] of [
      ['Start', '17.12.2026'],
      ['Start Uhrzeit', '11:00'],
      ['Ende', '17.12.2026'],
      ['Ende Uhrzeit', '12:00'],
    ]) {
      const field = f.getByLabel(label, { exact: true });
      assert.equal(await field.inputValue(), value, label);
      assert.equal(await field.isDisabled(), true, label);
    }
    await f.getByText('Start und Ende eines geteilten Termins ändern sich nur über einen Terminvorschlag.').waitFor();
    await typed(f.getByLabel('Ort'), 'Praxis, Raum 2');
    await button(f, 'Speichern').click();
    await f.waitFor({ state: 'detached' });

    const [sent] = calls(page, 'POST', `/kalender/termine/${shared.id}/bearbeiten`);
    assert.equal(sent.json.ort, 'Praxis, Raum 2');
    assert.ok(!('start' in sent.json) && !('ende' in sent.json), 'no times sent');
    const atA = await ok(fx.a.call('GET', `/kalender/termine/${shared.id}`), 'GET appointment');
    assert.deepEqual([atA.ort, atA.start, atA.ende], ['Praxis, Raum 2', shared.start, shared.ende]);
    await eventually(
      async () => {
        const list = (await fx.b.call('GET', '/kalender/termine?von=2026-12-01T00:00:00.000Z&bis=2027-01-01T00:00:00.000Z')).body;
        const there = list.find((t) => t.remote_ref === shared.remote_ref);
        return there && there.ort === 'Praxis, Raum 2' && there.start === shared.start && there.ende === shared.ende;
      },
      { what: 'the edit at B with its times' },
    );
    await dayCell(page, '2026-12-17').getByText('11:00 Visite Muster').waitFor();

    // A private appointment: its own hint; the all-day box shows the stored
    // day, and back the stored times, never a time it would not keep.
    await dayCell(page, '2026-12-16').getByText('13:00 Teamrunde').click();
    await button(dialog(page, 'Teamrunde'), 'Bearbeiten').click();
    await f.getByText('Start und Ende lassen sich nach dem Anlegen nicht mehr ändern.').waitFor();
    await f.getByLabel(' Ganztägig').check();
    assert.equal(await f.getByLabel('Start', { exact: true }).inputValue(), '16.12.2026');
    assert.equal(await f.getByLabel('Start', { exact: true }).isDisabled(), true);
    await f.getByLabel(' Ganztägig').uncheck();
    assert.equal(await f.getByLabel('Start Uhrzeit', { exact: true }).inputValue(), '13:00');
    assert.equal(await f.getByLabel('Ende Uhrzeit', { exact: true }).inputValue(), '14:00');
    await button(f, 'Abbrechen').click();
    await page.context().close();
  });
});

const heading = (page, name) => page.getByRole('heading', { name, exact: true });
// The cart with Anna Muster and one free-text item of "Sonstiges", from
// whichever step the wizard opens on (the practice's, when there are two).
const fillCart = async (page, item) => {
  const practices = heading(page, 'An welche Praxis?');
  await practices.or(heading(page, 'Patienten auswählen')).waitFor();
  if (await practices.isVisible()) await button(page, 'Praxis Dr. Adler', false).click();
  await page.getByRole('checkbox', { name: /Muster, Anna/ }).check();
  await button(page, 'Weiter (1 ausgewählt)').click();
  await button(page, 'Übernehmen und Leistungen bearbeiten').click();
  const card = page.getByRole('heading', { name: 'Muster, Anna' }).locator('xpath=ancestor::section[1]');
  await button(card, '+ Sonstiges: Muster, Anna').click();
  await typed(card.getByLabel('Im Katalog nicht gefunden? Freitext eintragen'), item);
  await button(card, 'Hinzufügen (1)').click();
  await card.getByText(`Sonstiges: ${item}`).waitFor();
};

describe('new collective order', () => {
  it('"Praxis ändern" with a filled cart asks "Warenkorb verwerfen?"; declined, the cart stays and reaches the practice; agreed, it is gone', async () => {
    const [anna] = fx.patients;
    await ok(
      fx.a.call('POST', '/partners', {
        name: 'Praxis Zweite Meinung', org_type: 'praxis', x25519_hex: randomBytes(32).toString('hex'), ed25519_hex: randomBytes(32).toString('hex'),
      }),
      'POST /partners',
    );
    const question = (page) => dialog(page, 'Warenkorb verwerfen?');

    const page = await openOrders(browser, fx.a, { path: '/anfragen/neu' });
    await fillCart(page, 'Einlagen Gr. M');
    await typed(page.getByLabel('Notiz zur gesamten Sammelanfrage'), 'Bis Freitag');
    await button(page, '+ Patient hinzufügen').click();
    await button(page, 'Praxis ändern').click();
    await question(page).getByText('Der Warenkorb (1 Patient(en), 1 Posten) gilt nur für diese Praxis und wird beim Wechsel verworfen.').waitFor();
    await button(question(page), 'Abbrechen').click();
    await question(page).waitFor({ state: 'detached' });
    await heading(page, 'Patienten auswählen').waitFor();
    assert.equal(await page.getByRole('checkbox', { name: /Muster, Anna/ }).isChecked(), true);
    await button(page, 'Weiter (1 ausgewählt)').click();
    await button(page, 'Übernehmen und Leistungen bearbeiten').click();
    await page.getByText('Sonstiges: Einlagen Gr. M').waitFor();
    assert.equal(await page.getByLabel('Notiz zur gesamten Sammelanfrage').inputValue(), 'Bis Freitag');
    await button(page, 'Sammelanfrage senden').click();
    await heading(page, 'Inbox').waitFor();
    const sent = (await ok(fx.a.call('GET', '/requests'), 'GET /requests')).filter((r) => r.description === 'Einlagen Gr. M');
    assert.deepEqual(sent.map((r) => [r.partner_id, r.patient_last_name, r.request_type]), [[fx.a.partnerId, 'Muster', 'other']]);
    await eventually(async () => (await fx.b.call('GET', '/requests?direction=incoming')).body.some((r) => r.remote_ref === sent[0].remote_ref), {
      what: 'the order at B',
    });
    const before = (await ok(fx.a.call('GET', '/requests'), 'GET /requests')).length;

    await page.goto(page.url().replace(/#.*/, '#/anfragen/neu'));
    await fillCart(page, 'Handschuhe');
    await button(page, '+ Patient hinzufügen').click();
    await button(page, 'Praxis ändern').click();
    await button(question(page), 'Verwerfen').click();
    await heading(page, 'An welche Praxis?').waitFor();
    // While the new practice's list is on its way, and when it fails, the
    // previous practice's patients are not offered under its name.
    let release;
    const released = new Promise((resolve) => (release = resolve));
    const patientsOf = (url) => url.pathname === '/api/patients-all';
    await page.route(patientsOf, async (route) => {
      await released;
      await route.abort('connectionrefused');
    });
    await button(page, 'Praxis Zweite Meinung', false).click();
    await page.getByText('Wird geladen…').waitFor();
    assert.equal(await page.getByText('Muster, Anna').count(), 0);
    release();
    await page.getByText('Patienten konnten nicht geladen werden.').waitFor();
    assert.equal(await page.getByText('Muster, Anna').count(), 0);
    await page.unroute(patientsOf);
    // The list is loaded again where it failed.
    await button(page, 'Erneut versuchen').click();
    await page.getByText('Keine gemeinsamen Patienten').waitFor();
    assert.equal(await page.getByText('Patienten konnten nicht geladen werden.').count(), 0);
    for (const practice of ['Praxis Dr. Adler', 'Praxis Zweite Meinung']) {
      await button(page, 'Praxis ändern').click();
      await heading(page, 'An welche Praxis?').waitFor();
      await button(page, practice, false).click();
    }
    await page.getByText('Keine gemeinsamen Patienten').waitFor();
    // Nothing left to ask about.
    await button(page, 'Praxis ändern').click();
    await heading(page, 'An welche Praxis?').waitFor();
    assert.equal(await question(page).count(), 0);
    await button(page, 'Praxis Dr. Adler', false).click();
    assert.equal(await page.getByRole('checkbox', { name: /Muster, Anna/ }).isChecked(), false);
    assert.equal((await ok(fx.a.call('GET', '/requests'), 'GET /requests')).length, before);
    assert.deepEqual(await ok(fx.a.call('GET', '/drafts'), 'GET /drafts'), []);
    await page.context().close();
  });
});

describe('leaving keeps typed work', () => {
  // A menu entry, whatever its badge counts.
  const menu = (page, name) => page.getByRole('navigation', { name: 'Hauptmenü' }).getByRole('link', { name: new RegExp(`^${name}( |$)`) });
  const question = (page) => dialog(page, 'Änderungen verwerfen?');
  // A click on the dimmed page beside the open dialog, at the window's top left.
  const besideDialog = (page) => page.mouse.click(4, 4);
  const threadBox = async (page, titel) => {
    await page.getByTestId('thread-list').getByRole('button', { name: new RegExp(titel) }).click();
    await page.getByTestId('thread-view').getByRole('heading', { name: new RegExp(titel) }).waitFor();
    return page.getByLabel('Nachricht', { exact: true });
  };
  it('"Neuer Termin": untouched it closes at once; typed, Escape and a click beside it ask and "Weiter bearbeiten" keeps every field; the missing end and an impossible day are named; "Verwerfen" drops', async () => {
    const page = await openOrders(browser, fx.a, { path: '/kalender' });
    const open = async () => {
      await button(page, 'Neuer Termin').click();
      return dialog(page, 'Neuer Termin');
    };
    let d = await open();
    await page.keyboard.press('Escape');
    await d.waitFor({ state: 'detached' });

    d = await open();
    await typed(d.getByLabel('Titel'), 'Fallbesprechung Klein');
    await typed(d.getByLabel('Beschreibung'), 'Wunde re. Fuß');
    await d.getByText('Bitte geben Sie das Ende ein.').waitFor();
    assert.equal(await button(d, 'Speichern').isDisabled(), true);
    // Enter leads to what is missing.
    await d.getByLabel('Titel').press('Enter');
    const ende = d.getByLabel('Ende', { exact: true });
    assert.ok(await ende.evaluate((el) => el === document.activeElement), 'Ende has the focus');
    assert.equal(await ende.getAttribute('aria-invalid'), 'true');
    await typed(ende, '31.02.2027');
    await ende.press('Tab');
    await d.getByText('Diesen Tag gibt es nicht.').waitFor();

    for (const leave of [() => page.keyboard.press('Escape'), () => besideDialog(page)]) {
      await leave();
      await question(page).waitFor();
      assert.ok(await button(question(page), 'Weiter bearbeiten').evaluate((el) => el === document.activeElement));
      await button(question(page), 'Weiter bearbeiten').click();
      await question(page).waitFor({ state: 'detached' });
      assert.equal(await d.getByLabel('Titel').inputValue(), 'Fallbesprechung Klein');
      assert.equal(await d.getByLabel('Beschreibung').inputValue(), 'Wunde re. Fuß');
      assert.equal(await ende.inputValue(), '31.02.2027');
    }
    await ende.fill('');
    await typed(ende, await d.getByLabel('Start', { exact: true }).inputValue());
    await typed(d.getByLabel('Ende Uhrzeit'), '10:30');
    await button(d, 'Speichern').click();
    await d.waitFor({ state: 'detached' });
    const list = async () =>
      (await ok(fx.a.call('GET', '/kalender/termine?von=2000-01-01T00:00:00.000Z&bis=2100-01-01T00:00:00.000Z'), 'GET termine')).filter((t) =>
        ['Fallbesprechung Klein', 'Wegwerfen'].includes(t.titel),
      );
    assert.deepEqual((await list()).map((t) => [t.titel, t.beschreibung]), [['Fallbesprechung Klein', 'Wunde re. Fuß']]);

    d = await open();
    await typed(d.getByLabel('Titel'), 'Wegwerfen');
    await besideDialog(page);
    await button(question(page), 'Verwerfen').click();
    await d.waitFor({ state: 'detached' });
    d = await open();
    assert.equal(await d.getByLabel('Titel').inputValue(), '');
    assert.equal((await list()).length, 1);
    await page.context().close();
  });

  // An open dialog covers the menu, so it is left through Back and found again through Forward.
  it('a thread draft, an open appointment and an open new visit are there after visiting other screens; each is sent once as typed', async () => {
    const [, , clara] = fx.patients;
    const thread = await ok(fx.a.call('POST', '/kommunikation/threads', { partner_id: fx.a.partnerId, titel: 'Versichertenkarten Klein', text: 'Start Karten' }), 'thread');
    const page = await openOrders(browser, fx.a, { path: '/kommunikation' });
    let box = await threadBox(page, 'Versichertenkarten Klein');
    await typed(box, 'Karte liegt vor');

    await menu(page, 'Kalender').click();
    await button(page, 'Neuer Termin').click();
    let t = dialog(page, 'Neuer Termin');
    await typed(t.getByLabel('Titel'), 'Karten einlesen');
    await page.goBack();
    box = await threadBox(page, 'Versichertenkarten Klein');
    assert.equal(await box.inputValue(), 'Karte liegt vor');
    await page.goForward();
    t = dialog(page, 'Neuer Termin');
    assert.equal(await t.getByLabel('Titel').inputValue(), 'Karten einlesen');
    await typed(t.getByLabel('Ende', { exact: true }), await t.getByLabel('Start', { exact: true }).inputValue());
    await typed(t.getByLabel('Ende Uhrzeit'), '09:30');
    await button(t, 'Speichern').click();
    await t.waitFor({ state: 'detached' });

    await menu(page, 'Besuche').click();
    await button(page, 'Hausbesuch anfragen').first().click();
    let v = dialog(page, 'Hausbesuch anfragen');
    await v.waitFor();
    // With a second practice from an earlier test, the practice is chosen first.
    if ((await v.getByLabel('Arztpraxis').count()) > 0) await v.getByLabel('Arztpraxis').selectOption({ label: 'Praxis Dr. Adler' });
    await v.getByLabel('Patient').selectOption({ label: `${clara.last_name}, ${clara.first_name} · geb. ${germanDate(clara.dob)}` });
    await typed(v.getByLabel('Hinweise (optional)'), 'Bitte vormittags, Tür klemmt');
    await page.goBack();
    await heading(page, 'Kalender').waitFor();
    // Saved, the appointment's dialog does not come back.
    assert.equal(await dialog(page, 'Neuer Termin').count(), 0);
    await page.goForward();
    v = dialog(page, 'Hausbesuch anfragen');
    assert.equal(await v.getByLabel('Hinweise (optional)').inputValue(), 'Bitte vormittags, Tür klemmt');
    assert.equal(await v.getByLabel('Patient').inputValue(), clara.a);
    // Nothing was sent while away.
    assert.equal(calls(page, 'POST', `/kommunikation/threads/${thread.id}/nachrichten`).length, 0);
    assert.equal(calls(page, 'POST', '/hausbesuche').length, 0);
    await button(v, 'Hausbesuch anfragen').click();
    await v.waitFor({ state: 'detached' });

    await menu(page, 'Kommunikation').click();
    box = await threadBox(page, 'Versichertenkarten Klein');
    assert.equal(await box.inputValue(), 'Karte liegt vor');
    await box.press('Enter');
    await page.getByTestId('thread-view').getByTestId('message').filter({ hasText: 'Karte liegt vor' }).waitFor();

    const texts = (await ok(fx.a.call('GET', `/kommunikation/threads/${thread.id}`), 'GET thread')).nachrichten.map((m) => m.text);
    assert.deepEqual(texts, ['Start Karten', 'Karte liegt vor']);
    const visits = (await ok(fx.a.call('GET', '/hausbesuche'), 'GET /hausbesuche')).filter((x) => x.hinweise === 'Bitte vormittags, Tür klemmt');
    assert.deepEqual(visits.map((x) => x.patient_last_name), [clara.last_name]);
    const termine = (await ok(fx.a.call('GET', '/kalender/termine?von=2000-01-01T00:00:00.000Z&bis=2100-01-01T00:00:00.000Z'), 'GET termine')).filter(
      (x) => x.titel === 'Karten einlesen',
    );
    assert.equal(termine.length, 1);
    // Sent, nothing of them comes back.
    await menu(page, 'Besuche').click();
    await heading(page, 'Besuche').waitFor();
    assert.equal(await dialog(page, 'Hausbesuch anfragen').count(), 0);
    await page.context().close();
  });

  it('the cart stays at its step after visiting "Kalender"; Back and Forward move between the steps and keep it; it is sent once and no draft is stored', async () => {
    const page = await openOrders(browser, fx.a, { path: '/anfragen' });
    await button(page, 'Neue Bestellung').click();
    await fillCart(page, 'Einlagen Gr. L');
    await typed(page.getByLabel('Notiz zur gesamten Sammelanfrage'), 'Vor dem Urlaub');
    await page.getByText('bleibt der Warenkorb bis zur Abmeldung erhalten', { exact: false }).waitFor();

    await menu(page, 'Kalender').click();
    await heading(page, 'Kalender').waitFor();
    await page.goBack();
    await heading(page, 'Sammelanfrage zusammenstellen').waitFor();
    await page.getByText('Sonstiges: Einlagen Gr. L').waitFor();
    assert.equal(await page.getByLabel('Notiz zur gesamten Sammelanfrage').inputValue(), 'Vor dem Urlaub');

    // The wizard's own steps, back and forth.
    await page.goBack();
    await heading(page, 'Patienten in den Warenkorb übernehmen').waitFor();
    await page.goBack();
    await heading(page, 'Patienten auswählen').waitFor();
    assert.equal(await page.getByRole('checkbox', { name: /Muster, Anna/ }).isChecked(), true);
    await page.goForward();
    await heading(page, 'Patienten in den Warenkorb übernehmen').waitFor();
    await page.goForward();
    await heading(page, 'Sammelanfrage zusammenstellen').waitFor();
    await page.getByText('Sonstiges: Einlagen Gr. L').waitFor();

    // Away through the menu and back through "Neue Bestellung".
    await menu(page, 'Inbox').click();
    await button(page, 'Neue Bestellung').click();
    await heading(page, 'Sammelanfrage zusammenstellen').waitFor();
    assert.equal(await page.getByLabel('Notiz zur gesamten Sammelanfrage').inputValue(), 'Vor dem Urlaub');
    assert.deepEqual(await ok(fx.a.call('GET', '/drafts'), 'GET /drafts'), []);

    await button(page, 'Sammelanfrage senden').click();
    await heading(page, 'Inbox').waitFor();
    const sent = (await ok(fx.a.call('GET', '/requests'), 'GET /requests')).filter((r) => r.description === 'Einlagen Gr. L');
    assert.equal(sent.length, 1);
    assert.deepEqual(await ok(fx.a.call('GET', '/drafts'), 'GET /drafts'), []);
    // Sent, the wizard starts afresh.
    await button(page, 'Neue Bestellung').click();
    await heading(page, 'An welche Praxis?').or(heading(page, 'Patienten auswählen')).waitFor();
    assert.equal(await page.getByText('Sonstiges: Einlagen Gr. L').count(), 0);
    await page.context().close();
  });

  it('closing the tab with a draft kept asks through the browser ("beforeunload"); with the draft sent, the tab closes at once', async () => {
    await ok(fx.a.call('POST', '/kommunikation/threads', { partner_id: fx.a.partnerId, titel: 'Tab Muster', text: 'Start Tab' }), 'thread');
    // A plain browser tab: no desktop program beside the page.
    const tab = () => openOrders(browser, fx.a, { path: '/kommunikation', shell: { prepare: async () => {}, record: {} } });
    const dialogs = (page) => {
      const seen = [];
      page.on('dialog', (d) => {
        seen.push(d.type());
        void d.dismiss();
      });
      return seen;
    };

    let page = await tab();
    let seen = dialogs(page);
    await typed(await threadBox(page, 'Tab Muster'), 'Bitte Rezept');
    await menu(page, 'Kalender').click();
    await button(page, 'Neuer Termin').waitFor();
    await page.close({ runBeforeUnload: true });
    await eventually(() => seen.length > 0, { what: 'the question' });
    assert.deepEqual(seen, ['beforeunload']);
    // Dismissed: the tab stays, with the draft in its thread.
    await menu(page, 'Kommunikation').click();
    const box = await threadBox(page, 'Tab Muster');
    assert.equal(await box.inputValue(), 'Bitte Rezept');
    assert.equal(page.isClosed(), false);
    await page.context().close();

    // A tab whose typed message went out holds nothing typed.
    page = await tab();
    seen = dialogs(page);
    const sent = await threadBox(page, 'Tab Muster');
    await typed(sent, 'Danke');
    await sent.press('Enter');
    await page.getByTestId('thread-view').getByTestId('message').filter({ hasText: 'Danke' }).waitFor();
    const closed = page.waitForEvent('close');
    await page.close({ runBeforeUnload: true });
    await closed;
    assert.deepEqual(seen, []);
    await page.context().close();
  });

  it('after logging out nothing comes back: no draft, no cart, no open form', async () => {
    const user = await fx.a.addUser({ email: 'gabi@pflege-nord.example', name: 'Gabi Wechsel', role: 'admin' });
    await ok(fx.a.call('POST', '/kommunikation/threads', { partner_id: fx.a.partnerId, titel: 'Abmeldung Muster', text: 'Start Abmeldung' }), 'thread');
    const page = await openOrders(browser, fx.a, { path: '/kommunikation', token: user.token });
    await typed(await threadBox(page, 'Abmeldung Muster'), 'Entwurf vor dem Abmelden');
    await menu(page, 'Inbox').click();
    await button(page, 'Neue Bestellung').click();
    await fillCart(page, 'Handschuhe Gr. S');
    await menu(page, 'Besuche').click();
    await button(page, 'Hausbesuch anfragen').first().click();
    await typed(dialog(page, 'Hausbesuch anfragen').getByLabel('Hinweise (optional)'), 'Nach dem Abmelden weg');
    await page.goBack();
    await heading(page, 'Sammelanfrage zusammenstellen').waitFor();

    await button(page, 'Abmelden').click();
    await heading(page, 'Anmelden').waitFor();
    await typed(page.getByLabel('E-Mail'), user.email);
    await typed(page.getByLabel('Passwort'), user.password);
    await page.getByLabel('Passwort').press('Enter');
    await button(page, 'Abmelden').waitFor();

    await menu(page, 'Kommunikation').click();
    assert.equal(await (await threadBox(page, 'Abmeldung Muster')).inputValue(), '');
    await menu(page, 'Besuche').click();
    await heading(page, 'Besuche').waitFor();
    assert.equal(await dialog(page, 'Hausbesuch anfragen').count(), 0);
    await menu(page, 'Inbox').click();
    await button(page, 'Neue Bestellung').click();
    const fresh = heading(page, 'An welche Praxis?');
    await fresh.or(heading(page, 'Patienten auswählen')).waitFor();
    if (!(await fresh.isVisible())) assert.equal(await page.getByRole('checkbox', { name: /Muster, Anna/ }).isChecked(), false);
    assert.equal(await page.getByText('Sonstiges: Handschuhe Gr. S').count(), 0);
    await page.context().close();
  });
});
