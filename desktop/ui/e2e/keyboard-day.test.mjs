// A day at care service A by keyboard alone, in Debian's Chromium against
// practice B of two-orgs.mjs: the login, a patient with birth date, a
// collective order of two items for two patients, a message, a request's
// status, dialogs opened and closed, the sidebar folded at 200 %. After
// every action the focus stands on something (never the page's body), on
// the new content's heading where the screen or step changed, never under
// a bar that sticks; every save and send is said in the frame's live region.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { tabTo } from './support.mjs';
import { createAtA, openOrders, screensOnTwoOrgs } from './orders-support.mjs';

let browser;
let fx;

screensOnTwoOrgs((started) => ({ browser, fx } = started));

const button = (scope, name, exact = true) => scope.getByRole('button', { name, exact });
const nameOf = (p) => `${p.last_name}, ${p.first_name}`;

// Where the focus is: the element, whether it is the body, and whether a
// bar that sticks (any, marked or not) and that it is not part of lies over it.
const focusNow = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    const seen = el.getBoundingClientRect();
    const bars = [...document.querySelectorAll('main *')].filter((e) => getComputedStyle(e).position === 'sticky');
    const covered = bars.some((bar) => {
      if (bar.contains(el) || el === document.body) return false;
      const b = bar.getBoundingClientRect();
      return seen.bottom > b.top + 0.5 && seen.top < b.bottom - 0.5 && seen.right > b.left && seen.left < b.right;
    });
    return { tag: el.tagName, text: (el.textContent ?? '').trim().slice(0, 60), body: el === document.body || el === null, covered };
  });

// Tab on until `locator` has the focus; every stop on the way is in view
// of the keyboard's user, on no bar's underside. Past the page's last
// control the focus leaves the page (to the body here, to the browser's
// own bar in a window) and comes round to the first.
async function tabClear(page, locator, { max = 80, back = false } = {}) {
  for (let i = 0; i < max; i++) {
    if (await locator.evaluate((el) => el === document.activeElement)) return;
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
    const now = await focusNow(page);
    assert.equal(now.covered, false, `focused ${now.tag} "${now.text}" lies under a sticky bar`);
  }
  throw new Error('could not reach the element by Tab');
}

// The focus settles on the heading named `name` (the new screen's or step's).
async function focusOnHeading(page, name) {
  try {
    await page.waitForFunction(
      (n) => /^H[1-6]$/.test(document.activeElement?.tagName ?? '') && document.activeElement.textContent.trim() === n,
      name,
      { timeout: 15000 },
    );
  } catch (e) {
    const now = await focusNow(page);
    throw new Error(`focus on ${now.tag} "${now.text}", not on the heading "${name}"`, { cause: e });
  }
}

// The frame's live region says `text` (the last thing said).
const said = (page, text) =>
  page.waitForFunction((t) => document.querySelector('[data-announcer]')?.textContent === t, text);

describe('a day by keyboard', () => {
  it('the login lands on the first screen’s heading; the skip link is the first Tab stop; a menu entry opens its screen on its heading and names it in the title', async () => {
    const page = await openOrders(browser, fx.a, { token: null });
    await page.getByLabel('E-Mail').waitFor();
    assert.equal(await page.title(), 'Anmelden – Veltrano Pflegedienst');
    await tabTo(page, page.getByLabel('E-Mail'));
    await page.keyboard.type(fx.a.admin.email);
    await tabTo(page, page.getByLabel('Passwort'));
    await page.keyboard.type(fx.a.admin.password);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement?.tagName === 'H1');
    assert.equal(await page.title(), 'Heute – Veltrano Pflegedienst');

    // The first Tab stop of the page, from its start.
    const skip = button(page, 'Zum Inhalt springen');
    assert.equal(
      await skip.evaluate((el) => el === [...document.querySelectorAll('a[href], button, input, select, textarea, [tabindex="0"]')].find((e) => e.tabIndex >= 0)),
      true,
    );
    await skip.focus();
    assert.equal(await skip.isVisible(), true, 'focused, the skip link shows');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement?.tagName === 'H1');

    await tabTo(page, page.getByRole('navigation', { name: 'Hauptmenü' }).getByRole('link', { name: 'Patienten' }), 60);
    await page.keyboard.press('Enter');
    await focusOnHeading(page, 'Versorgung');
    assert.equal(await page.title(), 'Patienten – Veltrano Pflegedienst');
    await page.context().close();
  });

  it('a patient with birth date: the dialog opened and closed by keys, the save said aloud, the focus back on the button that opened it', async () => {
    const page = await openOrders(browser, fx.a, { path: '/versorgung' });
    await focusOnHeading(page, 'Versorgung');
    const open = button(page, 'Einzelpatient hinzufügen');
    await tabClear(page, open);
    await page.keyboard.press('Enter');
    const d = page.getByRole('dialog', { name: 'Neuen Patienten hinzufügen' });
    await d.waitFor();
    await page.keyboard.press('Escape');
    await d.waitFor({ state: 'detached' });
    assert.equal(await open.evaluate((el) => el === document.activeElement), true);

    await page.keyboard.press('Enter');
    await d.waitFor();
    await tabTo(page, d.getByLabel('Vorname'));
    await page.keyboard.type('Tastatur');
    await tabTo(page, d.getByLabel('Nachname'));
    await page.keyboard.type('Tina');
    await tabTo(page, d.getByRole('textbox', { name: 'Geburtsdatum' }));
    await page.keyboard.type('03.04.1941');
    await tabTo(page, button(d, 'Speichern'));
    await page.keyboard.press('Enter');
    await d.waitFor({ state: 'detached' });
    await said(page, 'Gespeichert.');
    assert.equal((await focusNow(page)).body, false);
    await page.context().close();
  });

  it('a collective order of two items for two patients: each step on its heading, nothing focused under the cart’s footer, the send said on the inbox’s heading', async () => {
    const [anna, , clara] = fx.patients;
    const page = await openOrders(browser, fx.a, { path: '/anfragen' });
    // A low window: the cart is longer than it, its footer over the fields.
    await page.setViewportSize({ width: 1280, height: 600 });
    await focusOnHeading(page, 'Inbox');
    assert.equal(await page.title(), 'Inbox – Veltrano Pflegedienst');
    await tabClear(page, button(page, 'Neue Bestellung'));
    await page.keyboard.press('Enter');
    // With one practice the wizard goes on to its patients at once.
    await focusOnHeading(page, 'Patienten auswählen');
    assert.equal(await page.title(), 'Neue Bestellung – Veltrano Pflegedienst');

    for (const p of [anna, clara]) {
      await tabClear(page, page.getByRole('checkbox', { name: new RegExp(nameOf(p)) }));
      await page.keyboard.press('Space');
    }
    await tabClear(page, button(page, 'Weiter (2 ausgewählt)'));
    await page.keyboard.press('Enter');
    await focusOnHeading(page, 'Patienten in den Warenkorb übernehmen');
    await tabClear(page, button(page, 'Übernehmen und Leistungen bearbeiten'));
    await page.keyboard.press('Enter');
    await focusOnHeading(page, 'Sammelanfrage zusammenstellen');

    for (const [p, item] of [[anna, 'Pflegebett'], [clara, 'Rollator']]) {
      const card = page.getByRole('heading', { name: nameOf(p) }).locator('xpath=ancestor::section[1]');
      await tabClear(page, button(card, `+ Sonstiges: ${nameOf(p)}`));
      await page.keyboard.press('Enter');
      await tabClear(page, card.getByLabel('Im Katalog nicht gefunden? Freitext eintragen'));
      await page.keyboard.type(item);
      // Every control of the item on the way to its button: urgency, reason, note, quantity.
      await tabClear(page, button(card, 'Hinzufügen (1)'));
      await page.keyboard.press('Enter');
      await card.getByText(`Sonstiges: ${item}`).waitFor();
      assert.equal((await focusNow(page)).body, false);
    }
    await tabClear(page, button(page, 'Sammelanfrage senden'));
    await page.keyboard.press('Enter');
    await focusOnHeading(page, 'Inbox');
    await said(page, 'Sammelanfrage gesendet.');
    await page.context().close();
  });

  it('a message sent by keys is said aloud; the inbox’s tabs move by arrow keys; a request opens on its heading with its patient in the title', async () => {
    const [anna] = fx.patients;
    const request = await createAtA(fx, anna);
    const page = await openOrders(browser, fx.a, { path: '/kommunikation' });
    await focusOnHeading(page, 'Kommunikation');
    await tabClear(page, button(page, 'Neue Nachricht'));
    await page.keyboard.press('Enter');
    const d = page.getByRole('dialog', { name: 'Neue Nachricht' });
    await d.waitFor();
    await tabTo(page, d.getByLabel('Arztpraxis'));
    await page.keyboard.press('ArrowDown');
    await d.getByLabel('Arztpraxis').selectOption({ index: 1 });
    await tabTo(page, d.getByLabel('Betreff'));
    await page.keyboard.type('Versichertenkarten');
    await tabTo(page, d.getByLabel('Nachricht'));
    await page.keyboard.type('Bitte die Karten bis Freitag.');
    await tabTo(page, button(d, 'Senden'));
    await page.keyboard.press('Enter');
    await d.waitFor({ state: 'detached' });
    await said(page, 'Nachricht gesendet.');
    assert.equal((await focusNow(page)).body, false);

    await page.goto(page.url().replace(/#.*/, '#/anfragen'));
    await focusOnHeading(page, 'Inbox');
    const tabs = page.getByRole('tab');
    const chosen = page.getByRole('tab', { selected: true });
    await tabClear(page, chosen);
    const stops = await tabs.evaluateAll((all) => all.filter((t) => t.tabIndex === 0).length);
    assert.equal(stops, 1, 'the tab list is one Tab stop');
    const at = await tabs.evaluateAll((all) => all.findIndex((t) => t === document.activeElement));
    const count = await tabs.count();
    const focusedAndChosen = (i) => tabs.nth(i).evaluate((el) => el === document.activeElement && el.getAttribute('aria-selected') === 'true');
    await page.keyboard.press('ArrowRight');
    assert.equal(await focusedAndChosen((at + 1) % count), true);
    await page.keyboard.press('ArrowLeft');
    assert.equal(await focusedAndChosen(at), true);

    // A request opened (from the search, a link): its status on its screen.
    await page.goto(page.url().replace(/#.*/, `#/anfrage/${request.id}`));
    await focusOnHeading(page, nameOf(anna));
    await page.getByText('Eingegangen', { exact: true }).first().waitFor();
    await page.waitForFunction((t) => document.title === t, `Anfrage: ${nameOf(anna)} – Veltrano Pflegedienst`);
    await page.context().close();
  });

  it('at 200 % the sidebar folds behind the menu button, which opens it, and Escape folds it with the focus back on the button', async () => {
    const page = await openOrders(browser, fx.a, { path: '/versorgung' });
    await page.setViewportSize({ width: 640, height: 400 });
    await focusOnHeading(page, 'Versorgung');
    const nav = page.getByRole('navigation', { name: 'Hauptmenü' });
    assert.equal(await nav.isVisible(), false);
    const menu = button(page, 'Menü');
    await tabClear(page, menu, { back: true });
    assert.equal(await menu.getAttribute('aria-expanded'), 'false');
    await page.keyboard.press('Enter');
    await nav.waitFor();
    assert.equal(await menu.getAttribute('aria-expanded'), 'true');
    assert.equal(await page.getByRole('complementary', { name: 'Seitenleiste' }).evaluate((el) => el.contains(document.activeElement)), true);
    await page.keyboard.press('Escape');
    await nav.waitFor({ state: 'hidden' });
    assert.equal(await menu.evaluate((el) => el === document.activeElement), true);
    // Chosen from the opened menu, a screen folds it and takes the focus.
    await page.keyboard.press('Enter');
    await tabTo(page, nav.getByRole('link', { name: 'Inbox' }));
    await page.keyboard.press('Enter');
    await focusOnHeading(page, 'Inbox');
    assert.equal(await nav.isVisible(), false);
    assert.equal(await page.evaluate(() => document.querySelector('main').scrollWidth <= document.querySelector('main').clientWidth), true);
    await page.context().close();
  });
});
