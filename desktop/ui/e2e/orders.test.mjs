// The order screens in Debian's Chromium against two organisations that talk
// through the test relay (two-orgs.mjs): care service A, whose interface this
// is, and practice B. Berlin time; the page's clock is fixed where a text
// depends on it.
import assert from 'node:assert/strict';
import { generateKeyPairSync } from 'node:crypto';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { before, describe, it } from 'node:test';
import { callTimes, fixtureOfFile, loseAnswerOf, pageWait, sleep, tabTo } from './support.mjs';
import { eventually, start } from './two-orgs.mjs';
import { atB, calls, createAtA, ok, openOrders, pdfBytes, statusByB, uploadByB } from './orders-support.mjs';

const DAY = 86_400_000;
let browser;
const fixtures = [];

async function twoOrgs() {
  const fx = await start();
  fixtures.push(fx);
  return fx;
}

fixtureOfFile((started) => ({ browser } = started), { stopFirst: () => Promise.all(fixtures.map((fx) => fx.stop())) });

const heading = (page, name) => page.getByRole('heading', { name, exact: true });
const button = (scope, name, exact = true) => scope.getByRole('button', { name, exact });
const cardOf = (page, name) => page.locator('section').filter({ has: page.getByRole('heading', { name, exact: true }) });

describe('new collective order', () => {
  let fx;
  let anna;
  let bernd;
  let clara;

  before(async () => {
    fx = await twoOrgs();
    [anna, bernd, clara] = fx.patients;
    // Bernd has ordered before, so "Letzte Bestellung wiederholen" is offered.
    await createAtA(fx, bernd, { description: 'Metformin 500 mg' });
    // Anna's Ramipril was ordered before; the page that orders again lives
    // two days later (its clock).
    await createAtA(fx, anna, { catalog_item_id: 'cat-ramipril', gewaehlte_variante: '5 mg', description: 'Ramipril 5 mg' });
  });

  it('with one practice (beside a service provider) starts at the patients; the patient without a proof opens the lock dialog, also when repeating', async () => {
    // Orders go to practices only: a second partner that is no practice leaves one to choose.
    const raw = (type) => Buffer.from(generateKeyPairSync(type).publicKey.export({ format: 'jwk' }).x, 'base64url').toString('hex');
    await ok(
      fx.a.call('POST', '/partners', { name: 'Sanitätshaus Nord', org_type: 'service_provider', x25519_hex: raw('x25519'), ed25519_hex: raw('ed25519') }),
      'POST /partners',
    );
    assert.equal((await ok(fx.a.call('GET', '/partners'), 'GET /partners')).length, 2);
    const page = await openOrders(browser, fx.a, { path: '/anfragen/neu' });
    await heading(page, 'Patienten auswählen').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Praxis ändern' }).count(), 0);

    const box = page.getByRole('checkbox', { name: /Beispiel, Bernd/ });
    await box.click();
    const dialog = page.getByRole('dialog', { name: 'Bestellung gesperrt' });
    await dialog.waitFor();
    assert.equal(await box.isChecked(), false);
    await button(dialog, 'Schließen').click();
    await dialog.waitFor({ state: 'detached' });

    const row = page.getByRole('listitem').filter({ hasText: 'Beispiel, Bernd' });
    await button(row, 'Letzte Bestellung wiederholen').click();
    await dialog.waitFor();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.equal(calls(page, 'GET', '/patients/history').length, 0);
    assert.equal(await button(page, 'Weiter (0 ausgewählt)').isDisabled(), true);
    await page.context().close();
  });

  it('by keyboard: two patients, a catalogue hit, a follow-up and a transport, saved as a draft, reopened and sent with a note', async () => {
    const page = await openOrders(browser, fx.a, {
      path: '/anfragen/neu',
      clock: new Date(Date.now() + 2 * DAY),
      prefs: { desktop: true, nurDringend: false },
    });
    const kb = page.keyboard;
    const tab = (locator) => tabTo(page, locator, 120);
    await heading(page, 'Patienten auswählen').waitFor();
    // The frame's first poll of the requests has passed, silently.
    await eventually(() => calls(page, 'GET', '/requests').length >= 1, { what: "the frame's first poll" });

    await tab(page.getByRole('checkbox', { name: /Muster, Anna/ }));
    await kb.press('Space');
    await tab(page.getByRole('checkbox', { name: /Klein, Clara/ }));
    await kb.press('Space');
    await tab(button(page, 'Weiter (2 ausgewählt)'));
    await kb.press('Enter');
    await heading(page, 'Patienten in den Warenkorb übernehmen').waitFor();
    await page.getByText('Klein, Clara · geb. 15.06.1945').waitFor();
    await tab(button(page, 'Übernehmen und Leistungen bearbeiten'));
    await kb.press('Enter');
    await heading(page, 'Sammelanfrage zusammenstellen').waitFor();

    const annaCard = page.getByRole('heading', { name: 'Muster, Anna' }).locator('xpath=ancestor::section[1]');
    const claraCard = page.getByRole('heading', { name: 'Klein, Clara' }).locator('xpath=ancestor::section[1]');

    // A catalogue hit: the second variant, by arrow keys and Enter.
    await tab(button(annaCard, '+ Rezept: Muster, Anna'));
    await kb.press('Enter');
    const search = annaCard.getByRole('combobox', { name: 'Medikament, Material oder Hilfsmittel suchen …' });
    await search.waitFor();
    assert.ok(await search.evaluate((el) => el === document.activeElement), 'the search field has the focus');
    await kb.type('ramipril');
    await annaCard.getByRole('option', { name: 'Ramipril 2,5 mg' }).waitFor();
    await kb.press('ArrowDown');
    await kb.press('ArrowDown');
    await kb.press('Enter');
    assert.equal(await annaCard.getByRole('option', { name: 'Ramipril 5 mg' }).getAttribute('aria-selected'), 'true');
    assert.equal(await annaCard.getByRole('option', { name: 'Ramipril 2,5 mg' }).getAttribute('aria-selected'), 'false');
    await annaCard.getByText('Ramipril wurde vor 2 Tagen bereits angefordert.').waitFor();

    await tab(annaCard.getByLabel('Im Katalog nicht gefunden? Freitext eintragen'));
    await kb.type('Abc');
    await tab(annaCard.getByLabel('Notiz zu dieser Position (optional)'));
    await kb.type('x');
    await tab(annaCard.getByLabel('Menge'));
    await kb.type('10');
    await tab(button(annaCard, 'Hinzufügen (2)'));
    await kb.press('Enter');
    await annaCard.getByText('Rezept: Ramipril 5 mg · Menge 10 · x').waitFor();
    await annaCard.getByText('Rezept: Abc · Menge 10 · x').waitFor();
    // Escape closes the picker.
    await tab(search);
    await kb.press('Escape');
    await search.waitFor({ state: 'detached' });

    await tab(button(annaCard, '+ Folgeverordnung: Muster, Anna'));
    await kb.press('Enter');
    await tab(annaCard.getByRole('checkbox', { name: 'Wundversorgung' }));
    await kb.press('Space');
    await tab(button(annaCard, 'Hinzufügen'));
    await kb.press('Enter');
    await annaCard.getByText('Folgeverordnung: Erstverordnung · Wundversorgung').waitFor();

    await tab(button(claraCard, '+ Transportschein: Klein, Clara'));
    await kb.press('Enter');
    await tab(button(claraCard, 'Dialyse'));
    await kb.press('Enter');
    await tab(claraCard.getByLabel('Einrichtung'));
    await kb.type('Dialysezentrum Mitte');
    await tab(button(claraCard, 'Hinzufügen'));
    await kb.press('Enter');
    await claraCard.getByText('Transportschein: Dialyse · Dialysezentrum Mitte · Sitzend').waitFor();
    await page.getByText('2 Patient(en) · 4 Posten insgesamt').waitFor();

    await tab(button(page, 'Als Entwurf speichern'));
    await kb.press('Enter');
    await heading(page, 'Inbox').waitFor();

    const [draft, ...more] = await ok(fx.a.call('GET', '/drafts'), 'GET /drafts');
    assert.equal(more.length, 0);
    assert.equal(draft.partner_id, fx.a.partnerId);
    const content = JSON.parse(draft.content_json);
    assert.deepEqual(Object.keys(content), ['patienten']);
    assert.deepEqual(
      content.patienten.map((p) => [p.patientId, p.remoteRef, p.lastName, p.posten.map((i) => i.art)]),
      [
        [clara.a, clara.remote_ref, 'Klein', ['transport']],
        [anna.a, anna.remote_ref, 'Muster', ['prescription', 'prescription', 'follow_up']],
      ],
    );
    const [ramipril, abc, followUp] = content.patienten[1].posten;
    assert.deepEqual(Object.keys(abc), ['id', 'art', 'beschreibung', 'urgency', 'menge', 'notiz']);
    assert.deepEqual([abc.beschreibung, abc.menge, abc.notiz], ['Abc', '10', 'x']);
    assert.deepEqual([ramipril.beschreibung, ramipril.catalogItemId, ramipril.gewaehlteVariante], ['Ramipril 5 mg', 'cat-ramipril', '5 mg']);
    assert.deepEqual([followUp.verordnungsart, followUp.heilmittelLeistungen], ['erst', ['wundversorgung']]);
    for (const item of content.patienten.flatMap((p) => p.posten)) {
      for (const [key, value] of Object.entries(item)) {
        if (key === 'beschreibung') continue;
        assert.ok(value !== '' && value !== null && !(Array.isArray(value) && value.length === 0), `${key} is empty`);
      }
    }

    // "Offene Warenkörbe" reopens the draft at "Leistungen".
    const reopen = button(page, /2 Patient\(en\) · weiter bearbeiten/, false);
    await tab(reopen);
    await kb.press('Enter');
    await heading(page, 'Sammelanfrage zusammenstellen').waitFor();
    assert.equal(await page.locator('[aria-current="step"]').innerText(), '4\nLeistungen');
    await annaCard.getByText('Rezept: Abc · Menge 10 · x').waitFor();

    assert.equal(page.shell.notifications.length, 0, 'nothing reported before sending');
    const before = calls(page, 'POST', '/requests').length;
    await tab(page.getByLabel('Notiz zur gesamten Sammelanfrage'));
    await kb.type('Bitte bis Freitag ausstellen');
    await tab(button(page, 'Sammelanfrage senden'));
    await kb.press('Enter');
    await heading(page, 'Inbox').waitFor();

    const notes = calls(page, 'POST', '/requests/batch-note');
    const sent = calls(page, 'POST', '/requests').slice(before);
    assert.equal(notes.length, 1);
    assert.equal(notes[0].json.general_note, 'Bitte bis Freitag ausstellen');
    const batch = notes[0].json.batch_id;
    assert.ok(notes[0].at <= sent[0].at && page.apiCalls.indexOf(page.apiCalls.find((c) => c.body === notes[0].body)) < page.apiCalls.findIndex((c) => c.body === sent[0].body));
    assert.deepEqual(
      sent.map((c) => [c.json.patient_last_name, c.json.request_type, c.json.batch_id, c.json.direction]),
      [
        ['Klein', 'transport', batch, 'outgoing'],
        ['Muster', 'prescription', batch, 'outgoing'],
        ['Muster', 'prescription', batch, 'outgoing'],
        ['Muster', 'follow_up', batch, 'outgoing'],
      ],
    );
    const abcBody = sent[2].json;
    assert.equal(abcBody.quantity, 10);
    assert.equal(abcBody.description, 'Abc — x');
    assert.equal(abcBody.patient_remote_ref, anna.remote_ref);
    assert.deepEqual([sent[1].json.catalog_item_id, sent[1].json.gewaehlte_variante, sent[1].json.description], ['cat-ramipril', '5 mg', 'Ramipril 5 mg — x']);
    assert.equal(sent[3].json.heilmittel_leistungen, '["wundversorgung"]');
    assert.deepEqual([sent[0].json.transport_ziel, sent[0].json.transport_rueckfahrt, sent[0].json.transport_art], ['dialyse', false, 'sitzend']);

    assert.deepEqual(await ok(fx.a.call('GET', '/drafts'), 'GET /drafts'), []);
    // New requests wait for the practice, a group that starts collapsed.
    await button(page, /^Wartet auf Praxis \d+$/, false).click();
    await page.getByText('Sammelanfrage · Praxis Dr. Adler').waitFor();

    // B lists the same requests as incoming, with the note.
    const atPractice = await eventually(
      async () => {
        const list = (await fx.b.call('GET', '/requests?direction=incoming')).body.filter((r) => r.batch_id === batch);
        return list.length === 4 && list;
      },
      { what: 'the collective order at B' },
    );
    assert.deepEqual(atPractice.map((r) => r.request_type).sort(), ['follow_up', 'prescription', 'prescription', 'transport']);
    assert.equal((await ok(fx.b.call('GET', `/requests/batch-note/${batch}`), 'batch note at B')).general_note, 'Bitte bis Freitag ausstellen');

    // The frame's next poll reports each new request.
    await eventually(() => page.shell.notifications.length >= 4, { timeout: 25000, what: 'four notifications' });
    await sleep(500);
    assert.deepEqual(
      page.shell.notifications.map((n) => `${n.title} / ${n.body}`).sort(),
      [
        'Neue Bestellung / Praxis Dr. Adler · Folgeverordnung',
        'Neue Bestellung / Praxis Dr. Adler · Rezept',
        'Neue Bestellung / Praxis Dr. Adler · Rezept',
        'Neue Bestellung / Praxis Dr. Adler · Transportschein',
      ],
    );

    // The dashboard counts them among the open orders of the user, who is assigned to B.
    await page.getByRole('link', { name: 'Heute', exact: true }).click();
    const open = page.getByText('Offene Bestellungen', { exact: true }).locator('xpath=preceding-sibling::div[1]');
    await open.waitFor();
    assert.equal(await open.innerText(), '6');
    await page.context().close();
  });

  // Clara got Metformin 850 mg (the catalogue's second strength): the
  // picker's first section offers that strength, not the first one, and
  // adds it as it was ordered.
  it('after an 850 mg order the suggestion reads 850 mg and adds it', async () => {
    await createAtA(fx, clara, { catalog_item_id: 'cat-metformin', gewaehlte_variante: '850 mg', description: 'Metformin 850 mg' });
    const page = await openOrders(browser, fx.a, { path: '/anfragen/neu' });
    await page.getByRole('checkbox', { name: /Klein, Clara/ }).check();
    await button(page, 'Weiter (1 ausgewählt)').click();
    await button(page, 'Übernehmen und Leistungen bearbeiten').click();
    const card = page.getByRole('heading', { name: 'Klein, Clara' }).locator('xpath=ancestor::section[1]');
    await button(card, '+ Rezept: Klein, Clara').click();
    const before = card.getByRole('group', { name: '👤 Bereits für diesen Patienten verordnet' });
    const ordered = before.getByRole('option', { name: 'Metformin 850 mg' });
    await ordered.waitFor();
    assert.equal(await before.getByRole('option').count(), 1);
    await ordered.click();
    await button(card, 'Hinzufügen (1)').click();
    await card.getByText('Rezept: Metformin 850 mg', { exact: true }).waitFor();
    await button(page, 'Als Entwurf speichern').click();
    await heading(page, 'Inbox').waitFor();
    const [draft] = await ok(fx.a.call('GET', '/drafts'), 'GET /drafts');
    const [item] = JSON.parse(draft.content_json).patienten[0].posten;
    assert.deepEqual([item.beschreibung, item.catalogItemId, item.gewaehlteVariante], ['Metformin 850 mg', 'cat-metformin', '850 mg']);
    await page.context().close();
  });
});

describe('new collective order: refusals', () => {
  let fx;
  const item = (id, art, beschreibung, over = {}) => ({ id, art, beschreibung, urgency: 'normal', ...over });
  const cartOf = (patients) => ({
    patienten: patients.map((p, n) => ({
      patientId: p.a,
      remoteRef: p.remote_ref,
      firstName: p.first_name,
      lastName: p.last_name,
      dob: p.dob,
      posten: [item(`${n}-1`, 'prescription', `Mittel ${n}a`, { menge: '2' }), item(`${n}-2`, 'aids', `Hilfe ${n}b`)],
    })),
    allgemeineNotiz: 'Sammelnotiz',
  });

  async function draftAtA(content) {
    return (await ok(fx.a.call('POST', '/drafts', { partner_id: fx.a.partnerId, content_json: JSON.stringify(content) }), 'POST /drafts')).id;
  }

  // The wizard on the draft, reached from the inbox's "Offene Warenkörbe".
  async function openDraft() {
    const page = await openOrders(browser, fx.a, { path: '/anfragen' });
    await button(page, /weiter bearbeiten/, false).click();
    await heading(page, 'Sammelanfrage zusammenstellen').waitFor();
    await page.getByText('2 Patient(en) · 4 Posten insgesamt').waitFor();
    return page;
  }

  const incomingAtB = async () => (await ok(fx.b.call('GET', '/requests?direction=incoming'), 'GET /requests at B')).length;

  before(async () => {
    fx = await twoOrgs();
  });

  it("B's order deadline refuses the sending; the cart stays as it was", async () => {
    await ok(fx.b.call('PUT', '/deadline-settings', { annahmeschluss_tage_vorher: 95, vorwarnung_tage_vorher: 100, notfall_ausnahme_erlaubt: false }), 'deadline at B');
    await eventually(async () => (await fx.a.call('GET', '/partner-deadline-settings')).body.some((d) => d.locked), { what: 'the deadline at A' });
    const draftId = await draftAtA(cartOf([fx.patients[0], fx.patients[2]]));
    const page = await openDraft();
    await button(page, 'Sammelanfrage senden').click();
    const alert = page.getByRole('alert');
    await alert.waitFor();
    assert.match(await alert.innerText(), /^Annahmeschluss erreicht — neue Bestellungen sind erst nach dem \d{4}-\d{2}-\d{2} wieder möglich\.$/);
    await page.getByText('2 Patient(en) · 4 Posten insgesamt').waitFor();
    assert.equal((await ok(fx.a.call('GET', '/requests'), 'GET /requests')).length, 0);
    const [draft] = await ok(fx.a.call('GET', '/drafts'), 'GET /drafts');
    assert.equal(draft.id, draftId);
    assert.deepEqual(JSON.parse(draft.content_json), cartOf([fx.patients[0], fx.patients[2]]));

    await ok(fx.b.call('PUT', '/deadline-settings', { annahmeschluss_tage_vorher: 0, vorwarnung_tage_vorher: 0, notfall_ausnahme_erlaubt: false }), 'deadline at B');
    await eventually(async () => (await fx.a.call('GET', '/partner-deadline-settings')).body.every((d) => !d.locked), { what: 'no deadline at A' });
    await page.context().close();
  });

  it("B's open-order limit stops the third item; after B raises it, the retry sends only the rest, in the same batch", async () => {
    await ok(fx.b.call('PUT', `/partners/${fx.b.partnerId}/request-limit`, { max_open_requests: 2 }), 'limit at B');
    await eventually(async () => (await fx.a.call('GET', '/partner-request-limits')).body.some((l) => l.max_open_requests === 2), { what: 'the limit at A' });
    const page = await openDraft();
    await button(page, 'Sammelanfrage senden').click();
    await page.getByRole('alert').filter({ hasText: 'Die Arztpraxis erlaubt aktuell maximal 2 offene Bestellungen. Bitte warten Sie, bis bestehende Bestellungen bearbeitet wurden.' }).waitFor();
    await page.getByText('2 Patient(en) · 2 Posten insgesamt').waitFor();
    // The stored draft holds what is left, once the page's save of it has landed.
    const left = async () => {
      const [draft] = await ok(fx.a.call('GET', '/drafts'), 'GET /drafts');
      return JSON.parse(draft.content_json).patienten.map((p) => p.posten.map((i) => i.id));
    };
    await eventually(async () => JSON.stringify(await left()) === JSON.stringify([[], ['1-1', '1-2']]), { what: 'the rest in the draft' });
    assert.deepEqual(await left(), [[], ['1-1', '1-2']]);

    await ok(fx.b.call('PUT', `/partners/${fx.b.partnerId}/request-limit`, { max_open_requests: 10 }), 'limit at B');
    await eventually(async () => (await fx.a.call('GET', '/partner-request-limits')).body.some((l) => l.max_open_requests === 10), { what: 'the raised limit at A' });
    await button(page, 'Sammelanfrage senden').click();
    await heading(page, 'Inbox').waitFor();

    const sent = calls(page, 'POST', '/requests');
    // The third call was refused; the retry starts with it.
    assert.deepEqual(sent.map((c) => c.json.description), ['Mittel 0a', 'Hilfe 0b', 'Mittel 1a', 'Mittel 1a', 'Hilfe 1b']);
    assert.equal(new Set(sent.map((c) => c.json.batch_id)).size, 1, 'one batch');
    assert.equal(calls(page, 'POST', '/requests/batch-note').length, 1, 'the note is sent once');
    const atA = await ok(fx.a.call('GET', '/requests'), 'GET /requests');
    assert.equal(atA.length, 4);
    await eventually(async () => (await incomingAtB()) === 4, { what: 'four requests at B' });
    await sleep(1500);
    assert.equal(await incomingAtB(), 4, 'B holds 4 requests, not 6');
    assert.deepEqual(await ok(fx.a.call('GET', '/drafts'), 'GET /drafts'), []);
    await page.context().close();
  });

  it('a three-item order refused at its second item names the note and the item sent, keeps two in the cart, and A holds exactly the one', async () => {
    const [anna, , clara] = fx.patients;
    const atA = async () => ok(fx.a.call('GET', '/requests'), 'GET /requests');
    const countsOpen = (r) => r.direction === 'outgoing' && r.partner_id === fx.a.partnerId && !['issued', 'rejected', 'completed'].includes(r.status);
    const before = await atA();
    const incomingBefore = await incomingAtB();
    // One more open order than A holds: the first item goes, the second is refused.
    const limit = before.filter(countsOpen).length + 1;
    await ok(fx.b.call('PUT', `/partners/${fx.b.partnerId}/request-limit`, { max_open_requests: limit }), 'limit at B');
    await eventually(async () => (await fx.a.call('GET', '/partner-request-limits')).body.some((l) => l.max_open_requests === limit), { what: 'the limit at A' });
    const patient = (p, posten) => ({ patientId: p.a, remoteRef: p.remote_ref, firstName: p.first_name, lastName: p.last_name, dob: p.dob, posten });
    await draftAtA({
      patienten: [
        patient(anna, [item('t-1', 'prescription', 'Ramipril 5 mg', { menge: '3', grund: 'Urlaub' })]),
        patient(clara, [item('t-2', 'aids', 'Rollator'), item('t-3', 'other', 'Einlagen Gr. M')]),
      ],
      allgemeineNotiz: 'Bitte bis Freitag',
    });
    const page = await openOrders(browser, fx.a, { path: '/anfragen' });
    await button(page, /weiter bearbeiten/, false).click();
    await page.getByText('2 Patient(en) · 3 Posten insgesamt').waitFor();
    await button(page, 'Sammelanfrage senden').click();

    // Beside the refusal: what went out, and that the rest stays.
    await page.getByRole('alert').filter({ hasText: `Die Arztpraxis erlaubt aktuell maximal ${limit} offene Bestellungen.` }).waitFor();
    const notice = page.getByTestId('sent-notice');
    await notice.waitFor();
    assert.deepEqual(await notice.getByRole('listitem').allInnerTexts(), [
      'Notiz zur gesamten Sammelanfrage: Bitte bis Freitag',
      'Muster, Anna · Rezept: Ramipril 5 mg · Menge 3 · Grund: Urlaub',
    ]);
    await notice.getByText('Die übrigen 2 Posten bleiben im Warenkorb und gehen beim nächsten Senden in dieselbe Sammelanfrage.').waitFor();
    await page.getByText('2 Patient(en) · 2 Posten insgesamt').waitFor();
    await page.getByText('Hilfsmittel: Rollator').waitFor();
    await page.getByText('Sonstiges: Einlagen Gr. M').waitFor();

    // A holds exactly the one item sent, with the note of its batch; it reaches B.
    const added = (await atA()).filter((r) => !before.some((b) => b.id === r.id));
    assert.deepEqual(added.map((r) => [r.patient_last_name, r.description, r.grund, r.quantity]), [['Muster', 'Ramipril 5 mg', 'Urlaub', 3]]);
    assert.deepEqual(await ok(fx.a.call('GET', `/requests/batch-note/${added[0].batch_id}`), 'GET batch note'), { general_note: 'Bitte bis Freitag' });
    await eventually(async () => (await incomingAtB()) === incomingBefore + 1, { what: 'the one request at B' });
    // Left and come back, the cart still says what went out.
    await page.getByRole('navigation', { name: 'Hauptmenü' }).getByRole('link', { name: 'Kalender' }).click();
    await heading(page, 'Kalender').waitFor();
    await page.goBack();
    await heading(page, 'Sammelanfrage zusammenstellen').waitFor();
    await notice.getByText('Notiz zur gesamten Sammelanfrage: Bitte bis Freitag').waitFor();
    await page.context().close();
  });

  // About 4 s: one send whose second answer is lost, and the page's retry.
  it('a three-item order whose second answer is lost after A stored it: the page sends it again by itself, and A and B hold exactly three requests', async () => {
    const [anna, , clara] = fx.patients;
    await ok(fx.b.call('PUT', `/partners/${fx.b.partnerId}/request-limit`, { max_open_requests: 100 }), 'limit at B');
    await eventually(async () => (await fx.a.call('GET', '/partner-request-limits')).body.some((l) => l.max_open_requests === 100), { what: 'the limit at A' });
    const before = new Set((await ok(fx.a.call('GET', '/requests'), 'GET /requests')).map((r) => r.id));
    const incomingBefore = await incomingAtB();
    const patient = (p, posten) => ({ patientId: p.a, remoteRef: p.remote_ref, firstName: p.first_name, lastName: p.last_name, dob: p.dob, posten });
    for (const d of await ok(fx.a.call('GET', '/drafts'), 'GET /drafts')) await ok(fx.a.call('DELETE', `/drafts/${d.id}`), 'DELETE /drafts');
    await draftAtA({
      patienten: [
        patient(anna, [item('l-1', 'prescription', 'Bisoprolol 5 mg')]),
        patient(clara, [item('l-2', 'aids', 'Gehstock'), item('l-3', 'other', 'Inkontinenzhosen')]),
      ],
    });
    const page = await openOrders(browser, fx.a, { path: '/anfragen' });
    await button(page, /weiter bearbeiten/, false).click();
    await page.getByText('2 Patient(en) · 3 Posten insgesamt').waitFor();
    const lost = await loseAnswerOf(page, '**/api/requests', 2);
    // One press: the order goes out whole, and the inbox follows.
    await button(page, 'Sammelanfrage senden').click();
    await heading(page, 'Inbox').waitFor();
    const dropped = await lost.answer;
    assert.equal(dropped.status, 200, dropped.body);
    const sent = calls(page, 'POST', '/requests');
    assert.deepEqual(sent.map((c) => c.json.description), ['Bisoprolol 5 mg', 'Gehstock', 'Gehstock', 'Inkontinenzhosen']);
    // The page sent the lost item again, after a pause, with its key; each item has its own.
    const [first, second, again, third] = sent.map((c) => c.key);
    assert.equal(again, second);
    assert.equal(new Set([first, second, third]).size, 3);
    const at = (await callTimes(page, '/api/requests')).filter((c) => c.method === 'POST' && new URL(c.url).pathname === '/api/requests').map((c) => c.at);
    assert.ok(at[2] - at[1] >= 500, `sent again ${at[2] - at[1]} ms later`);
    const added = (await ok(fx.a.call('GET', '/requests'), 'GET /requests')).filter((r) => !before.has(r.id));
    assert.deepEqual(added.map((r) => r.description).sort(), ['Bisoprolol 5 mg', 'Gehstock', 'Inkontinenzhosen']);
    assert.equal(new Set(added.map((r) => r.batch_id)).size, 1, 'one batch');
    await eventually(async () => (await incomingAtB()) === incomingBefore + 3, { what: 'the three requests at B' });
    const atB = (await ok(fx.b.call('GET', '/requests?direction=incoming'), 'GET /requests at B')).filter((r) => added.some((a) => a.remote_ref === r.remote_ref));
    assert.deepEqual(atB.map((r) => r.description).sort(), ['Bisoprolol 5 mg', 'Gehstock', 'Inkontinenzhosen']);
    await page.context().close();
  });

  it('dragging a patient card reorders the cart, and the saved draft keeps the new order', async () => {
    const [anna, , clara] = fx.patients;
    for (const d of await ok(fx.a.call('GET', '/drafts'), 'GET /drafts')) await ok(fx.a.call('DELETE', `/drafts/${d.id}`), 'DELETE /drafts');
    const draftId = await draftAtA(cartOf([anna, clara]));
    const page = await openDraft();
    const cards = page.locator('ul > li[draggable="true"]');
    const order = async () => (await cards.getByRole('heading').allInnerTexts()).filter((t) => t.includes(','));
    assert.deepEqual(await order(), ['Muster, Anna', 'Klein, Clara']);
    await cards.filter({ hasText: 'Klein, Clara' }).dragTo(cards.filter({ hasText: 'Muster, Anna' }));
    await eventually(async () => (await order()).join() === 'Klein, Clara,Muster, Anna', { what: 'Clara first' });
    await button(page, 'Als Entwurf speichern').click();
    await heading(page, 'Inbox').waitFor();
    const [draft, ...more] = await ok(fx.a.call('GET', '/drafts'), 'GET /drafts');
    assert.equal(more.length, 0);
    assert.equal(draft.id, draftId);
    assert.deepEqual(JSON.parse(draft.content_json).patienten.map((p) => p.lastName), ['Klein', 'Muster']);
    await ok(fx.a.call('DELETE', `/drafts/${draftId}`), 'DELETE /drafts');
    await page.context().close();
  });

  it('saving a draft while A is stopped says so and keeps the cart', async () => {
    await draftAtA(cartOf([fx.patients[0], fx.patients[2]]));
    const page = await openDraft();
    await fx.a.server.stop();
    await button(page, 'Als Entwurf speichern').click();
    await page.getByRole('alert').filter({ hasText: 'Entwurf konnte nicht gespeichert werden.' }).waitFor();
    await heading(page, 'Sammelanfrage zusammenstellen').waitFor();
    await page.getByText('2 Patient(en) · 4 Posten insgesamt').waitFor();
    await page.context().close();
  });
});

describe('request detail, inbox and dashboard', () => {
  let fx;
  let anna;
  let clara;

  before(async () => {
    fx = await twoOrgs();
    [anna, , clara] = fx.patients;
  });

  it("follows B's status changes within one reload, says a failed download, downloads the document and confirms receipt on both sides", async () => {
    const request = await createAtA(fx, anna, { quantity: 3, description: 'Ramipril 5 mg', grund: 'Urlaub' });
    const page = await openOrders(browser, fx.a, { path: '/anfrage/' + request.id });
    await heading(page, 'Muster, Anna').waitFor();
    await page.getByText('geb. 03.02.1940 · Rezept').waitFor();
    await page.getByText('Noch keine Statusänderungen.').waitFor();
    const field = (scope, label) => scope.locator('dt', { hasText: new RegExp(`^${label}$`) }).locator('xpath=following-sibling::dd[1]');
    assert.equal(await field(page, 'Grund').innerText(), 'Urlaub');

    await statusByB(fx, request, 'in_progress');
    await statusByB(fx, request, 'info_requested', 'Bitte die Dosierung angeben');
    const pdf = await uploadByB(fx, request, 'Rezept Muster.pdf');
    await statusByB(fx, request, 'issued');
    await eventually(async () => (await fx.a.call('GET', `/requests/${request.id}/attachments`)).body.length === 1, { what: 'the document at A' });

    // One reload (3 s) later the page shows all of it.
    const within = { timeout: 4000 };
    await page.getByRole('heading', { name: 'Muster, Anna' }).locator('xpath=../..').getByText('Ausgestellt', { exact: true }).waitFor(within);
    const history = page.getByRole('heading', { name: 'Verlauf' }).locator('xpath=ancestor::section[1]').getByRole('listitem');
    await eventually(async () => (await history.count()) === 3, { timeout: 4000, what: 'three changes' });
    const texts = await history.allInnerTexts();
    assert.match(texts[0], /^Angaben angefordert → Ausgestellt/);
    assert.match(texts[1], /^In Bearbeitung → Angaben angefordert\nBitte die Dosierung angeben\nadler@praxis-adler\.example · \d\d\.\d\d\.\d{4}, \d\d:\d\d$/);
    assert.match(texts[2], /^Eingegangen → In Bearbeitung/);
    // A's own trail: B's status changes are B's actions and stand in B's log.
    const audit = page.getByRole('heading', { name: 'Audit-Protokoll' }).locator('xpath=ancestor::section[1]');
    await audit.getByText('Anfrage erstellt', { exact: true }).waitFor(within);
    const documents = page.getByRole('heading', { name: 'Ergebnis-Dokument' }).locator('xpath=ancestor::section[1]');
    await documents.getByText('Rezept Muster.pdf').waitFor(within);
    assert.match(await documents.getByText(/KB · /).innerText(), /^\d+ KB · \d\d\.\d\d\.\d{4}, \d\d:\d\d$/);

    // A download that fails says so beside it, naming the file: the server
    // cannot be reached, then the window cannot write what came.
    const attachment = (url) => /^\/api\/requests\/[^/]+\/attachments\/[^/]+$/.test(url.pathname);
    await page.route(attachment, (route) => route.abort('connectionrefused'));
    await button(documents, 'Herunterladen: Rezept Muster.pdf').click();
    await documents.getByText('Rezept Muster.pdf: Datei konnte nicht heruntergeladen werden.', { exact: true }).waitFor();
    await page.unroute(attachment);
    page.shell.refuseWrite = 'Datei konnte nicht geschrieben werden: kein Speicherplatz mehr auf dem Datenträger';
    await button(documents, 'Herunterladen: Rezept Muster.pdf').click();
    await documents.getByText('Rezept Muster.pdf: Datei konnte nicht geschrieben werden: kein Speicherplatz mehr auf dem Datenträger', { exact: true }).waitFor();
    assert.deepEqual(page.shell.writes, []);

    await button(documents, 'Herunterladen: Rezept Muster.pdf').click();
    await eventually(() => page.shell.writes.includes('Rezept Muster.pdf'), { what: 'the saved file' });
    await documents.getByText(/^Rezept Muster\.pdf: /).waitFor({ state: 'detached' });
    assert.deepEqual(readFileSync(join(page.shell.folder, 'Rezept Muster.pdf')), pdf);

    await button(documents, 'Erhalten / abgeholt bestätigen').click();
    await page.getByRole('heading', { name: 'Muster, Anna' }).locator('xpath=../..').getByText('Erledigt', { exact: true }).waitFor();
    assert.equal((await ok(fx.a.call('GET', `/requests/${request.id}`), 'GET')).status, 'completed');
    await audit.getByText('Empfang bestätigt', { exact: true }).waitFor();
    // Also the download whose write failed left the server.
    await eventually(async () => (await audit.getByText(/^Dokument heruntergeladen/).count()) === 2, { what: 'two downloads in the trail' });
    const there = await eventually(async () => {
      const row = await atB(fx, request.remoteRef);
      return row.status === 'completed' && row;
    }, { what: 'completed at B' });
    await page.context().close();

    // The practice's own trail holds its status changes, worded as its labels.
    const atPractice = await openOrders(browser, fx.b, { path: '/anfrage/' + there.id });
    // The reason travelled with the order: the practice's detail names it too.
    await atPractice.getByText('Eingehend', { exact: true }).waitFor();
    assert.equal(await field(atPractice, 'Grund').innerText(), 'Urlaub');
    const trail = atPractice.getByRole('heading', { name: 'Audit-Protokoll' }).locator('xpath=ancestor::section[1]');
    await trail.getByText('Status geändert · In Bearbeitung', { exact: true }).waitFor();
    await trail.getByText('Status geändert · Ausgestellt', { exact: true }).waitFor();
    await atPractice.context().close();
  });

  describe('inbox', () => {
    let urgentAsking;
    let normalAsking;
    let urgentReceived;
    let batch;
    let stranger;

    before(async () => {
      urgentAsking = await createAtA(fx, clara, { urgency: 'urgent', description: 'Insulin' });
      normalAsking = await createAtA(fx, anna, { description: 'Verbandsmaterial', request_type: 'dressing_materials' });
      urgentReceived = await createAtA(fx, anna, { urgency: 'urgent', request_type: 'aids', description: 'Rollator' });
      const batchId = 'c0ffee00-0000-4000-8000-000000000001';
      batch = [
        await createAtA(fx, anna, { batch_id: batchId, description: 'Rezept eins' }),
        await createAtA(fx, anna, { batch_id: batchId, request_type: 'aids', description: 'Hilfsmittel zwei' }),
        await createAtA(fx, clara, { batch_id: batchId, description: 'Rezept drei' }),
      ];
      stranger = await createAtA(fx, { first_name: 'Otto', last_name: 'Unbekannt', dob: '1930-01-01' }, { description: 'Tee' });
      await statusByB(fx, urgentAsking, 'info_requested', 'Welche Einheit?');
      await statusByB(fx, normalAsking, 'info_requested', 'Welche Größe?');
      await uploadByB(fx, batch[0], 'Rezept.pdf');
      await uploadByB(fx, batch[1], 'Rezept.pdf');
      await uploadByB(fx, batch[2], '../../x.pdf');
      await statusByB(fx, batch[0], 'issued');
      await statusByB(fx, batch[1], 'issued');
      const ids = batch.map((b) => b.id);
      await eventually(
        async () => (await fx.a.call('GET', '/requests')).body.filter((r) => ids.includes(r.id) && r.attachment_count > 0).length === 3,
        { what: 'the documents at A' },
      );
    });

    const group = (page, name) => page.getByRole('region', { name, exact: true });

    it('groups by priority: urgent questions, overdue ones (page clock 4 days on), and the collapsed waiting group', async () => {
      const page = await openOrders(browser, fx.a, { path: '/anfragen', clock: new Date(Date.now() + 4 * DAY) });
      await heading(page, 'Inbox').waitFor();
      await page.getByText('1 dringende Bestellung noch offen').waitFor();
      await group(page, 'Dringend').getByRole('link', { name: /Klein, Clara/ }).waitFor();
      const overdue = group(page, 'Überfällig').getByRole('listitem').filter({ hasText: 'Muster, Anna' });
      await overdue.waitFor();
      assert.match(await overdue.innerText(), /Verbandmittel · vor 4 Tagen · seit vor 4 Tagen überfällig/);
      const waitingHeader = button(group(page, 'Wartet auf Praxis'), /^Wartet auf Praxis \d+$/, false);
      assert.equal(await waitingHeader.getAttribute('aria-expanded'), 'false');
      assert.equal(await group(page, 'Wartet auf Praxis').getByRole('listitem').count(), 0);
      await waitingHeader.click();
      await group(page, 'Wartet auf Praxis').getByRole('link', { name: /Muster, Anna.*Dringend/ }).waitFor();
      assert.equal(
        await group(page, 'Wartet auf Praxis').getByRole('link', { name: /Muster, Anna/ }).filter({ hasText: 'Dringend' }).count(),
        1,
        'the urgent request waiting for the practice',
      );
      await page.context().close();
    });

    it('counts the tabs, filters by partner, quarter, "mine" and name, and orders by name', async () => {
      const all = await ok(fx.a.call('GET', '/requests'), 'GET /requests');
      const open = all.filter((r) => ['received', 'in_progress', 'info_requested'].includes(r.status)).length;
      const page = await openOrders(browser, fx.a, { path: '/anfragen' });
      await page.getByRole('tab', { name: `Alle ${all.length}` }).waitFor();
      // The list is asked for whole; direction and status are the screen's own filters.
      const lists = calls(page, 'GET', '/requests');
      assert.ok(lists.length > 0 && lists.every((c) => new URL(c.url).search === ''), lists.map((c) => c.url).join());
      await page.getByRole('tab', { name: `Offen ${open}` }).waitFor();
      await page.getByRole('tab', { name: `Kürzlich erledigt ${all.length - open}` }).click();
      await button(page, 'Flach').click();
      // The two issued positions of the collective order are finished.
      await page.getByText('Sammelanfrage · Praxis Dr. Adler').waitFor();
      assert.equal(await page.getByText('Unbekannt, Otto').count(), 0);

      await page.getByRole('tab', { name: /^Alle/ }).click();
      await page.getByLabel('Partner').selectOption({ label: 'Praxis Dr. Adler' });
      await page.getByLabel('Quartal').selectOption({ index: 1 });
      await page.getByLabel('Reihenfolge').selectOption({ label: 'Nach Name' });
      const names = (await page.locator('li a[href^="#/anfrage/"] > span:first-child').allInnerTexts()).filter(Boolean);
      const sorted = [...names].sort((a, b) => a.localeCompare(b, 'de-DE'));
      assert.deepEqual(names, sorted, 'by last name and first name');
      assert.ok(names.includes('Unbekannt, Otto'));

      // Clara's part of the collective order stands alone once the others are filtered out.
      await page.getByPlaceholder('Patient suchen…').fill('KLEIN');
      await eventually(async () => {
        const shown = await page.locator('li a[href^="#/anfrage/"] > span:first-child').allInnerTexts();
        return shown.length === 2 && shown.every((n) => n === 'Klein, Clara');
      }, { what: "only Clara's two requests" });
      assert.equal(await page.getByText('Sammelanfrage · Praxis Dr. Adler').count(), 0);
      await page.getByPlaceholder('Patient suchen…').fill('');
      await page.getByText('Sammelanfrage · Praxis Dr. Adler').waitFor();

      // "Mine" for a user responsible for Clara only, who sees no selection boxes.
      const user = await fx.a.addUser({ email: 'paula@sonnenschein.example', name: 'Paula Pflege' });
      await ok(
        fx.a.call('POST', '/patients/responsibility', {
          first_name: clara.first_name,
          last_name: clara.last_name,
          dob: clara.dob,
          primary_employee_email: user.email,
        }),
        'responsibility',
      );
      const asUser = await openOrders(browser, fx.a, { path: '/anfragen', token: user.token });
      await button(asUser, 'Flach').click();
      await asUser.getByText('Sammelanfrage · Praxis Dr. Adler').waitFor();
      assert.equal(await asUser.getByRole('checkbox', { name: /auswählen/ }).count(), 0);
      await asUser.getByRole('checkbox', { name: 'Nur meine Zuständigkeiten' }).check();
      await eventually(async () => {
        const shown = await asUser.locator('li a[href^="#/anfrage/"] > span:first-child').allInnerTexts();
        return shown.length > 0 && shown.every((n) => n === 'Klein, Clara');
      }, { what: "only Clara's requests" });
      await asUser.getByRole('link', { name: /Klein, Clara/ }).first().waitFor();
      await asUser.getByTitle('Zuständig: Paula Pflege').first().waitFor();
      await asUser.context().close();
      await page.context().close();
    });

    it('downloads a batch into one folder under safe, distinct names, twice without replacing, and confirms its two issued positions', async () => {
      const page = await openOrders(browser, fx.a, { path: '/anfragen' });
      await button(page, 'Flach').click();
      const card = page.getByRole('listitem').filter({ hasText: 'Sammelanfrage · Praxis Dr. Adler' });
      await card.getByText('3 Dokumente').waitFor();
      await button(card, 'Alle herunterladen').click();
      await eventually(() => page.shell.writes.length === 3, { what: 'three files' });
      assert.deepEqual(page.shell.escapes, []);
      assert.deepEqual(readdirSync(page.shell.folder).sort(), ['Klein_Clara_.._.._x.pdf', 'Muster_Anna_Rezept (2).pdf', 'Muster_Anna_Rezept.pdf']);
      // The same batch again into the same folder keeps the first set and numbers the second.
      const first = Object.fromEntries(readdirSync(page.shell.folder).map((n) => [n, readFileSync(join(page.shell.folder, n), 'base64')]));
      await button(card, 'Alle herunterladen').click();
      await eventually(() => page.shell.writes.length === 6, { what: 'three more files' });
      assert.deepEqual(page.shell.replaced, []);
      assert.deepEqual(readdirSync(page.shell.folder).sort(), [
        'Klein_Clara_.._.._x (2).pdf',
        'Klein_Clara_.._.._x.pdf',
        'Muster_Anna_Rezept (2).pdf',
        'Muster_Anna_Rezept (3).pdf',
        'Muster_Anna_Rezept (4).pdf',
        'Muster_Anna_Rezept.pdf',
      ]);
      for (const [name, bytes] of Object.entries(first)) assert.equal(readFileSync(join(page.shell.folder, name), 'base64'), bytes, name);
      assert.equal(readFileSync(join(page.shell.folder, 'Klein_Clara_.._.._x (2).pdf'), 'base64'), first['Klein_Clara_.._.._x.pdf']);

      await button(card, 'Alle als erledigt markieren (2)').click();
      await eventually(async () => {
        const list = (await fx.a.call('GET', '/requests')).body;
        return batch.map((b) => list.find((r) => r.id === b.id).status).join() === 'completed,completed,received';
      }, { what: 'both confirmed' });
      await button(card, 'Sammelanfrage · Praxis Dr. Adler', false).click();
      await card.getByRole('link', { name: /Rezept.*Erledigt/ }).waitFor();
      assert.equal(await button(card, /Alle als erledigt markieren/, false).count(), 0);
      await page.context().close();
    });

    it('"Erneut anfordern" twice fills one draft; a patient the practice no longer lists leads to the partner', async () => {
      const page = await openOrders(browser, fx.a, { path: '/anfragen' });
      await button(page, 'Flach').click();
      const row = (text) => page.getByRole('listitem').filter({ has: page.getByRole('link', { name: text }) });
      await button(row(/Muster, Anna.*Dringend/), /^Erneut anfordern: Muster, Anna · /).click();
      await heading(page, 'Sammelanfrage zusammenstellen').waitFor();
      await page.getByText('Hilfsmittel: Rollator').waitFor();
      await page.goBack();
      await heading(page, 'Inbox').waitFor();
      await button(page, 'Flach').click();
      await button(row(/Klein, Clara/).first(), /^Erneut anfordern: Klein, Clara · /).click();
      await heading(page, 'Sammelanfrage zusammenstellen').waitFor();
      const drafts = await ok(fx.a.call('GET', '/drafts'), 'GET /drafts');
      assert.equal(drafts.length, 1);
      const content = JSON.parse(drafts[0].content_json);
      assert.deepEqual(
        content.patienten.map((p) => [p.lastName, p.posten.map((i) => Object.keys(i).join())]),
        [
          ['Muster', ['id,art,beschreibung,urgency']],
          ['Klein', ['id,art,beschreibung,urgency']],
        ],
      );

      await page.goBack();
      await heading(page, 'Inbox').waitFor();
      await button(page, 'Flach').click();
      await button(row(/Unbekannt, Otto/), /^Erneut anfordern: Unbekannt, Otto · /).click();
      await page.waitForFunction((id) => window.location.hash === '#/partner/' + id, fx.a.partnerId);
      assert.equal((await ok(fx.a.call('GET', '/drafts'), 'GET /drafts')).length, 1);
      await page.context().close();
    });

    it('an administrator deletes after confirming, only selected requests still listed', async () => {
      const page = await openOrders(browser, fx.a, { path: '/anfragen' });
      await button(page, 'Flach').click();
      await page.getByRole('checkbox', { name: 'Unbekannt, Otto auswählen' }).check();
      await page.getByRole('checkbox', { name: 'Muster, Anna auswählen' }).first().check();
      await page.getByText('2 ausgewählt').waitFor();
      // One of them is deleted meanwhile elsewhere; the next reload drops it from the count.
      const other = page.apiCalls.length;
      await ok(fx.a.call('DELETE', `/requests/${stranger.id}`), 'DELETE elsewhere');
      await page.getByText('1 ausgewählt').waitFor({ timeout: 5000 });
      await button(page, 'Löschen').click();
      const dialog = page.getByRole('dialog', { name: '1 Bestellung(en) wirklich unwiderruflich löschen?' });
      await button(dialog, 'Löschen').click();
      await dialog.waitFor({ state: 'detached' });
      const deletions = () => page.apiCalls.slice(other).filter((c) => c.method === 'DELETE');
      await eventually(() => deletions().length >= 1, { what: 'the deletion' });
      await page.getByText(/ausgewählt$/).waitFor({ state: 'detached' });
      const deleted = deletions().map((c) => new URL(c.url).pathname.split('/').pop());
      assert.equal(deleted.length, 1);
      assert.notEqual(deleted[0], stranger.id);
      assert.equal((await fx.a.call('GET', `/requests/${deleted[0]}`)).status, 404);
      await page.context().close();
    });
  });

  it('the dashboard at 09:00 on Sunday 13 December 2026', async () => {
    const nine = new Date('2026-12-13T09:00:00+01:00');
    await ok(
      fx.a.call('POST', '/kalender/termine', {
        titel: 'Zahnarzt (privat)',
        kategorie: 'sonstiges',
        farbe: '#7c3aed',
        start: '2026-12-14T09:00:00.000Z',
        ende: '2026-12-14T10:00:00.000Z',
      }),
      'POST /kalender/termine',
    );
    const requests = await ok(fx.a.call('GET', '/requests'), 'GET /requests');
    const isOpen = (r) => ['received', 'in_progress', 'info_requested'].includes(r.status);
    const stats = await ok(
      fx.a.call('GET', '/stats/period?von=2026-11-30T23%3A00%3A00.000Z&bis=2026-12-31T22%3A59%3A59.000Z'),
      'GET /stats/period',
    );

    const page = await openOrders(browser, fx.a, { path: '/', clock: nine });
    await heading(page, 'Guten Morgen, Sabine Sonne').waitFor();
    await page.getByText('Sonntag, 13. Dezember', { exact: true }).waitFor();
    const tile = (label) => page.getByText(label, { exact: true }).locator('xpath=preceding-sibling::div[1]').innerText();
    assert.equal(await tile('Offene Bestellungen'), String(requests.filter(isOpen).length));
    assert.equal(await tile('Partner gesamt'), '1');
    assert.equal(await tile('Erledigt (7 Tage)'), String(requests.filter((r) => !isOpen(r) && nine - new Date(r.updated_at) <= 7 * DAY).length));

    const month = page.getByRole('heading', { name: 'Diesen Monat' }).locator('xpath=ancestor::section[1]');
    await month.getByText('Dezember 2026').waitFor();
    const figure = (label) => month.getByText(label, { exact: true }).locator('xpath=preceding-sibling::dd[1]').innerText();
    assert.ok(stats.total > 0);
    assert.deepEqual(
      [await figure('Bestellungen gesamt'), await figure('Erledigt'), await figure('Offen'), await figure('Rückfragen')],
      [stats.total, stats.completed, stats.open, stats.info_requested].map(String),
    );
    for (const t of stats.by_type) await month.getByText(new RegExp(`^${t.count} `)).first().waitFor();

    const system = page.getByRole('heading', { name: 'Systemstatus' }).locator('xpath=ancestor::section[1]');
    await system.getByText('noch nie').waitFor();
    await button(page, 'Backup jetzt sichern').click();
    await system.getByText('gerade eben').waitFor();

    const activity = page.getByRole('heading', { name: 'Aktivität' }).locator('xpath=ancestor::section[1]');
    await activity.getByText(/^Sabine Sonne hat eine neue Anfrage angelegt/).first().waitFor();

    const next = page.getByRole('heading', { name: 'Nächste Termine' }).locator('xpath=ancestor::section[1]');
    await next.getByRole('link', { name: 'Zahnarzt (privat) 14.12.2026, 10:00' }).waitFor();
    await page.context().close();
  });

  it('an unknown id cannot be loaded', async () => {
    const page = await openOrders(browser, fx.a, { path: '/anfrage/00000000-0000-4000-8000-000000000000' });
    await page.getByRole('alert').filter({ hasText: 'Anfrage konnte nicht geladen werden.' }).waitFor();
    await page.context().close();
  });
});

describe('archive', () => {
  let fx;
  let token;
  // The archive's searches since the page loaded, when the page sent them by its own clock.
  const archiveCalls = async (page) =>
    (await callTimes(page, '/api/requests/archive'))
      .map((c) => ({ at: c.at, url: new URL(c.url) }))
      .filter((c) => c.url.pathname.endsWith('/api/requests/archive'))
      .map((c) => ({ at: c.at, query: c.url.searchParams }));
  const rowCount = (page) => page.locator('tbody tr').count();

  before(async () => {
    fx = await twoOrgs();
    const [anna, , clara] = fx.patients;
    // Three requests of the first quarter: the server's clock goes back for them.
    fx.a.server.setClockOffset(-300 * 86400);
    const early = [];
    for (let i = 0; i < 3; i++) early.push(await createAtA(fx, clara, { description: `Frühjahr ${i}` }));
    for (const r of early) await ok(fx.a.call('POST', `/requests/${r.id}/confirm-received`), 'confirm');
    fx.a.server.setClockOffset(0);
    // The session's last use now lies 300 days back: log in afresh.
    token = (await ok(fx.a.server.call('POST', '/login', { email: fx.a.admin.email, password: fx.a.admin.password }), 'login')).token;
    fx.a.token = token;
    for (let i = 0; i < 117; i++) {
      const r = await createAtA(fx, i % 2 ? clara : anna, { description: `Archiv ${i}` });
      await ok(fx.a.call('POST', `/requests/${r.id}/confirm-received`), 'confirm');
    }
    await ok(
      fx.a.call('POST', '/patients/responsibility', {
        first_name: anna.first_name,
        last_name: anna.last_name,
        dob: anna.dob,
        primary_employee_email: fx.a.admin.email,
      }),
      'responsibility',
    );
    await ok(fx.a.call('PUT', '/archive-settings', { archive_delay_hours: 0 }), 'archive settings');
    await ok(fx.a.call('POST', '/archive-now'), 'archive now');
    assert.equal((await ok(fx.a.call('GET', '/requests'), 'GET /requests')).length, 0);
  });

  it('pages 50, 100, 120 rows by "Weitere laden", then the button is gone; the responsible user is named', async () => {
    const page = await openOrders(browser, fx.a, { path: '/archiv' });
    await heading(page, 'Archiv').waitFor();
    await page.getByText('Abgeschlossene Anfragen — durchsuchbar, nicht Teil der Inbox').waitFor();
    await eventually(async () => (await rowCount(page)) === 50, { what: '50 rows' });
    for (const expected of [100, 120]) {
      await button(page, 'Weitere laden').click();
      await eventually(async () => (await rowCount(page)) === expected, { what: `${expected} rows` });
    }
    assert.equal(await button(page, 'Weitere laden').count(), 0);
    const cursors = (await archiveCalls(page)).filter((c) => c.query.has('cursor_id'));
    assert.equal(cursors.length, 2);
    assert.ok(cursors.every((c) => c.query.get('limit') === '50' && c.query.has('cursor_created_at')));
    const annaRow = page.locator('tbody tr').filter({ hasText: 'Muster, Anna' }).first();
    assert.match(await annaRow.innerText(), /Rezept\s+Praxis Dr\. Adler\s+Erledigt\s+Sabine Sonne$/);
    const claraRow = page.locator('tbody tr').filter({ hasText: 'Klein, Clara' }).first();
    assert.match(await claraRow.innerText(), /Erledigt\s+—$/);
    await page.context().close();
  });

  it('five quick keystrokes send one search, 300 ms after the last', async () => {
    const page = await openOrders(browser, fx.a, { path: '/archiv' });
    await eventually(async () => (await rowCount(page)) === 50, { what: 'the first page' });
    const before = (await archiveCalls(page)).length;
    const field = page.getByLabel('Suche im Archiv');
    await field.focus();
    // When each key went down, by the page's clock (which also times the wait).
    await field.evaluate((el) => {
      window.__keys = [];
      el.addEventListener('keydown', () => window.__keys.push(Date.now()));
    });
    await page.keyboard.type('Muste', { delay: 40 });
    await page.waitForFunction(() => window.__apiCallTimes.some((c) => new URL(c.url).searchParams.get('q') === 'Muste'));
    // Longer than the page's wait, so that a search it should not send would show.
    await pageWait(page, 600);
    const keys = await page.evaluate(() => window.__keys);
    // By the page's clock, when it sent them.
    const sent = (await archiveCalls(page)).slice(before);
    // A machine under load may leave a pause of 300 ms between two keys; such a pause may make a search of its own
    // (or not, when the next key is handled before the waiting timer).
    const pauses = keys.slice(1).filter((t, i) => t - keys[i] >= 300).length;
    if (pauses === 0) assert.equal(sent.length, 1, 'one search, 300 ms after the last key');
    else assert.ok(sent.length >= 1 && sent.length <= 1 + pauses, `${sent.length} searches for ${pauses} pauses`);
    assert.equal(sent.at(-1).query.get('q'), 'Muste');
    assert.ok(sent.at(-1).at - keys.at(-1) >= 280, `sent ${sent.at(-1).at - keys.at(-1)} ms after the last key`);
    await eventually(async () => (await rowCount(page)) > 0 && (await page.locator('tbody tr').filter({ hasText: 'Klein' }).count()) === 0, {
      what: "Anna's rows only",
    });
    await page.context().close();
  });

  it("a chosen quarter sends its bounds in the organisation's calendar; the options are the quarters of the loaded rows", async () => {
    const page = await openOrders(browser, fx.a, { path: '/archiv' });
    await eventually(async () => (await rowCount(page)) === 50, { what: 'the first page' });
    // The newest 50 rows are all of this quarter; the older ones come with the last page.
    await button(page, 'Weitere laden').click();
    await button(page, 'Weitere laden').click();
    await eventually(async () => (await rowCount(page)) === 120, { what: 'all rows' });
    const quarter = page.getByLabel('Quartal');
    assert.deepEqual(await quarter.locator('option').allInnerTexts(), ['Alle Quartale', 'Q4/2026', 'Q1/2026']);
    const before = (await archiveCalls(page)).length;
    await quarter.selectOption('Q1/2026');
    await eventually(async () => (await rowCount(page)) === 3, { what: 'the three rows of the first quarter' });
    const [sent] = (await archiveCalls(page)).slice(before);
    assert.equal(sent.query.get('von'), '2025-12-31T23:00:00.000Z');
    assert.equal(sent.query.get('bis'), '2026-03-31T21:59:59.000Z');
    assert.deepEqual(await quarter.locator('option').allInnerTexts(), ['Alle Quartale', 'Q1/2026']);
    await page.context().close();
  });

  it('"/archiv?partner_id=" preselects the partner and searches with it', async () => {
    const page = await openOrders(browser, fx.a, { path: '/archiv?partner_id=' + fx.a.partnerId });
    await eventually(async () => (await rowCount(page)) === 50, { what: 'the first page' });
    assert.equal(await page.getByLabel('Partner').inputValue(), fx.a.partnerId);
    assert.equal(await page.getByLabel('Partner').locator('option:checked').innerText(), 'Praxis Dr. Adler');
    assert.ok((await archiveCalls(page)).every((c) => c.query.get('partner_id') === fx.a.partnerId));
    await page.context().close();
  });

  it("a patient chosen in the sidebar's search while the archive is open narrows it to that patient, and the filters the old address set go", async () => {
    const page = await openOrders(browser, fx.a, { path: '/archiv?partner_id=' + fx.a.partnerId });
    await eventually(async () => (await rowCount(page)) === 50, { what: 'the first page' });
    await page.getByLabel('Status', { exact: true }).selectOption({ label: 'Erledigt' });
    const before = (await archiveCalls(page)).length;
    await page.getByLabel('Suche', { exact: true }).pressSequentially('Klein', { delay: 40 });
    await page.getByRole('listbox', { name: 'Suchergebnisse' }).getByRole('group', { name: 'Patienten' }).getByRole('option', { name: 'Klein, Clara' }).click();
    await eventually(async () => {
      const rows = await page.locator('tbody tr').allInnerTexts();
      return rows.length > 0 && rows.every((r) => r.includes('Klein, Clara'));
    }, { what: "Clara's rows only" });
    assert.equal(new URL(page.url()).hash, '#/archiv?patient_first_name=Clara&patient_last_name=Klein&patient_dob=1945-06-15');
    assert.match(await page.getByRole('group', { name: 'Gewählter Patient' }).innerText(), /Nur die Anfragen von\s*Klein, Clara · geb\. 15\.06\.1945/);
    assert.equal(await page.getByLabel('Suche im Archiv').inputValue(), '');
    assert.equal(await page.getByLabel('Partner').locator('option:checked').innerText(), 'Alle Partner');
    assert.equal(await page.getByLabel('Status', { exact: true }).locator('option:checked').innerText(), 'Alle Status');
    const sent = (await archiveCalls(page)).slice(before).at(-1).query;
    assert.deepEqual([...sent.keys()].sort(), ['limit', 'q']);
    assert.equal(sent.get('q'), 'Klein');
    await page.context().close();
  });

  it("a late answer to an earlier search, or a page asked for under it, never replaces the later search's rows", async () => {
    const page = await openOrders(browser, fx.a, { path: '/archiv' });
    await eventually(async () => (await rowCount(page)) === 50, { what: 'the first page' });
    // Searches for "Muster" and further pages reach the server late, so their answers come late.
    await page.route(/\/api\/requests\/archive\?/, async (route) => {
      const query = new URL(route.request().url()).searchParams;
      if (query.get('q') === 'Muster' || query.has('cursor_id')) await sleep(2500);
      await route.continue();
    });
    const late = (which) => page.waitForEvent('requestfinished', { predicate: (r) => which(new URL(r.url()).searchParams), timeout: 30000 });
    const lateAnswers = Promise.all([late((q) => q.has('cursor_id')), late((q) => q.get('q') === 'Muster')]);
    await button(page, 'Weitere laden').click();
    const field = page.getByLabel('Suche im Archiv');
    await field.fill('Muster');
    // The search for "Muster" leaves before the next one is typed.
    await page.waitForFunction(() => window.__apiCallTimes.some((c) => new URL(c.url).searchParams.get('q') === 'Muster'));
    await field.fill('Klein');
    await eventually(async () => {
      const rows = await page.locator('tbody tr').allInnerTexts();
      return rows.length > 0 && rows.every((r) => r.includes('Klein, Clara')) && rows;
    }, { what: "Clara's rows" });
    const shown = await rowCount(page);
    // The late answers are in, and the page has had its turn with them.
    await lateAnswers;
    await pageWait(page, 500);
    const rows = await page.locator('tbody tr').allInnerTexts();
    assert.ok(page.apiCalls.some((c) => c.url.includes('q=Muster')), 'the earlier search was sent');
    assert.equal(rows.length, shown, 'no page of the earlier view appended');
    assert.ok(rows.every((r) => r.includes('Klein, Clara')), 'the late answer for "Muster" was dropped');
    await page.context().close();
  });
});
