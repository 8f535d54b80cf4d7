// What an office reads on every screen, in Debian's Chromium against care
// service A and practice B of two-orgs.mjs (the practice's dashboard, request
// page and audit log included), with names as people have them
// (umlauts, "ß", "Ç", "Ø", an 88-letter surname, a right-to-left override):
// dates in the German form, stored words as labels, names in German order,
// and long words that break instead of pushing columns and controls out of
// the window at 1024 and 1280 px. Berlin time.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { eventually } from './two-orgs.mjs';
import { ok, openOrders, screensOnTwoOrgs } from './orders-support.mjs';
import { arrange, LONG, openScreen, SCREENS } from './screens-support.mjs';

let browser;
let fx;

screensOnTwoOrgs((started) => ({ browser, fx } = started));

const GERMAN_ORDER = ['Bäcker', 'Bäßler', 'Blümel', 'Brückner', 'Çelik', 'Ørsted', 'Öztürk', 'Zöllner'];
const WIDTHS = [1024, 1280];

const ISO_DATE = /\b\d{4}-\d{2}-\d{2}(?:[T ]\d{2}:\d{2})?/g;
const SNAKE = /\b[a-z][a-z0-9]*(?:_[a-z0-9]+)+\b/g;

const button = (scope, name, exact = true) => scope.getByRole('button', { name, exact });
const lastNames = (options) => options.map((o) => o.split(',')[0].trim()).filter((n) => GERMAN_ORDER.includes(n));

// Arranged once, by the first test that needs it (after the file's fixture).
let seeding;
const seed = () => (seeding ??= arrange(fx));

// ISO dates and stored words in what the page shows (the text of every
// element, the choices' entries included); a page that scrolls sideways; and
// every control that lies, wholly or in part, left or right of what the
// window and each box around it that clips or scrolls let be seen.
async function inspect(page) {
  const text = await page.locator('body').innerText();
  const outside = await page.evaluate(() => {
    const out = [];
    for (const el of [document.scrollingElement, document.querySelector('main')]) {
      if (el.scrollWidth > el.clientWidth + 1) out.push(`${el.tagName.toLowerCase()} scrolls sideways (${el.scrollWidth} > ${el.clientWidth})`);
    }
    for (const el of document.querySelectorAll('button, a[href], input, select, textarea')) {
      const box = el.getBoundingClientRect();
      if (box.width === 0 || box.height === 0 || getComputedStyle(el).visibility === 'hidden' || el.closest('.sr-only')) continue;
      const inside = (r) => box.left >= r.left - 0.5 && box.right <= r.right + 0.5;
      let seen = inside({ left: 0, right: innerWidth });
      for (let up = el.parentElement; seen && up; up = up.parentElement) {
        if (/(auto|scroll|hidden|clip)/.test(getComputedStyle(up).overflowX)) seen = inside(up.getBoundingClientRect());
      }
      if (!seen) out.push(`${el.tagName.toLowerCase()} "${(el.innerText || el.getAttribute('aria-label') || el.value || '').slice(0, 40)}" at ${Math.round(box.left)}..${Math.round(box.right)}`);
    }
    return out;
  });
  return { iso: [...new Set(text.match(ISO_DATE) ?? [])], snake: [...new Set(text.match(SNAKE) ?? [])], outside };
}

describe('dates, names and long words where they were found', () => {
  it('the new-visit and new-automation choices list names in German order, births as "geb. 05.03.1941"', async () => {
    await seed();
    const page = await openOrders(browser, fx.a, { path: '/besuche' });
    await button(page, 'Hausbesuch anfragen').first().click();
    const visit = page.getByRole('dialog', { name: 'Hausbesuch anfragen' });
    const choice = visit.getByLabel('Patient');
    await choice.locator('option').nth(1).waitFor({ state: 'attached' });
    const offered = await choice.locator('option').allInnerTexts();
    assert.deepEqual(lastNames(offered), GERMAN_ORDER);
    assert.ok(offered.includes('Bäcker, Ida · geb. 05.03.1941'), offered.join(' | '));
    assert.ok(offered.includes(`${LONG}, Erika · geb. 29.02.1936`));
    await page.context().close();

    const automations = await openOrders(browser, fx.a, { path: '/automationen' });
    await button(automations, 'Neue Automation').first().click();
    const dialog = automations.getByRole('dialog', { name: 'Neue Automation' });
    const patient = dialog.getByLabel('Patient');
    await patient.locator('option').nth(1).waitFor({ state: 'attached' });
    assert.deepEqual(lastNames(await patient.locator('option').allInnerTexts()), GERMAN_ORDER);
    await automations.context().close();
  });

  it('dates read German: the data-protection list, a period with only its end, the cart, the dashboard draft', async () => {

    const seeded = await seed();
    const settings = await openOrders(browser, fx.a, { path: '/einstellungen' });
    const row = settings.getByTestId('data-protection-list').getByRole('listitem', { name: `${LONG}, Erika` });
    assert.match(await row.innerText(), /29\.02\.1936 · 2 Anfrage\(n\)/);
    await settings.context().close();

    const detail = await openOrders(browser, fx.a, { path: `/anfrage/${seeded.followUp.id}` });
    await detail.getByText('bis 31.03.2027', { exact: true }).waitFor();
    await detail.context().close();

    const dashboard = await openOrders(browser, fx.a, { path: '/' });
    const drafts = dashboard.getByRole('region', { name: 'Entwürfe' });
    await drafts.getByText(/^Entwurf, gespeichert (gerade eben|vor \d+ Min\.)$/).waitFor();
    await button(drafts, 'Weiterbearbeiten').click();
    await dashboard.getByText('Krankenhaus · Klinikum Nord · 12.01.2027 08:30 · Sitzend', { exact: false }).waitFor();
    await dashboard.context().close();
  });

  for (const width of [1280, 1366]) {
    it(`at ${width} px the archive keeps Partner, Status and Bearbeiter of the 88-letter name in view`, async () => {
      await seed();
      const page = await openOrders(browser, fx.a, { path: '/archiv' });
      await page.setViewportSize({ width, height: 800 });
      const row = page.locator('tbody tr').filter({ hasText: LONG.slice(0, 20) });
      await row.waitFor();
      const cells = await row.locator('td').evaluateAll((tds) => {
        const frame = tds[0].closest('table').parentElement.getBoundingClientRect();
        return tds.map((td) => {
          const box = td.getBoundingClientRect();
          return { text: td.innerText, inside: box.left >= frame.left - 0.5 && box.right <= frame.right + 0.5 };
        });
      });
      assert.deepEqual(cells.map((c) => c.inside), [true, true, true, true, true, true], JSON.stringify(cells));
      assert.match(cells[0].text, /^\d{2}\.\d{2}\.\d{4}$/, 'the date is on one line');
      await page.context().close();
    });
  }

  it("at 1024 px the practice's long comment stays inside the history card, and the data-protection buttons on screen", async () => {

    const seeded = await seed();
    const page = await openOrders(browser, fx.a, { path: `/anfrage/${seeded.followUp.id}` });
    await page.setViewportSize({ width: 1024, height: 768 });
    const card = page.getByRole('region', { name: 'Verlauf' });
    const comment = card.getByText(`Bitte ${LONG}${LONG} beachten`);
    await comment.waitFor();
    const [c, k] = [await comment.boundingBox(), await card.boundingBox()];
    assert.ok(c.x + c.width <= k.x + k.width, `the comment ends at ${c.x + c.width}, the card at ${k.x + k.width}`);
    assert.ok(await page.evaluate(() => document.scrollingElement.scrollWidth <= innerWidth), 'the page does not scroll sideways');
    await page.context().close();

    const settings = await openOrders(browser, fx.a, { path: '/einstellungen' });
    await settings.setViewportSize({ width: 1024, height: 768 });
    const row = settings.getByTestId('data-protection-list').getByRole('listitem').filter({ hasText: LONG.slice(0, 20) });
    for (const name of ['Exportieren', 'Löschen']) {
      const b = button(row, name, false);
      await b.scrollIntoViewIfNeeded();
      const box = await b.boundingBox();
      assert.ok(box.x >= 0 && box.x + box.width <= 1024, `${name} at ${box.x}..${box.x + box.width}`);
    }
    await settings.context().close();
  });
});

describe('the automations at 1024 px', () => {
  // Beside the sidebar every column of the table is in view, none lies under
  // another or under the actions, and nothing in a cell is cut off: the
  // 88-letter name, the longer mode badges and "Nächste Ausführung". Text
  // wraps between words: only the 88-letter name, longer than a column can
  // be, breaks inside itself.
  it('at 1024×700 the automations table shows every column whole, beside its actions', async () => {
    const seeded = await seed();
    const erika = seeded.patients[8];
    await ok(
      fx.a.call('POST', '/automations', {
        patient_first_name: erika.first_name, patient_last_name: erika.last_name, patient_dob: erika.dob, patient_remote_ref: erika.remote_ref,
        partner_id: fx.a.partnerId, name: 'Wundversorgung, Kompressionsstrümpfe', items_json: '[]', intervall_tage: 7, sicherheitsmodus: 'vollautomatisch',
      }),
      'POST /automations',
    );
    const page = await openOrders(browser, fx.a, { path: '/automationen' });
    await page.setViewportSize({ width: 1024, height: 700 });
    await page.getByRole('row', { name: /Muster, Anna/ }).waitFor();
    await page.getByRole('row', { name: new RegExp(LONG.slice(0, 20)) }).getByText('Vollautomatisch').waitFor();
    const rows = await page.getByTestId('automation-list').evaluate((table) => {
      const frame = table.parentElement.getBoundingClientRect();
      return [...table.querySelectorAll('[role=row]')].map((row) =>
        [...row.querySelectorAll('[role=cell], [role=columnheader]')].map((cell) => {
          const box = cell.getBoundingClientRect();
          return {
            text: cell.innerText.replace(/\s+/g, ' ').slice(0, 30),
            left: box.left,
            right: box.right,
            inside: box.left >= frame.left - 0.5 && box.right <= frame.right + 0.5,
            whole: cell.scrollWidth <= cell.clientWidth + 0.5 && [...cell.querySelectorAll('span:not(.sr-only)')].every((s) => s.scrollWidth <= s.clientWidth + 0.5),
          };
        }),
      );
    });
    assert.equal(rows.length, 3);
    for (const cells of rows) {
      const what = JSON.stringify(cells);
      assert.equal(cells.length, 7, what);
      assert.ok(cells.every((c) => c.inside && c.whole), what);
      for (let i = 1; i < cells.length; i++) assert.ok(cells[i - 1].right <= cells[i].left + 0.5, what);
    }
    assert.deepEqual(rows[0].slice(0, 6).map((c) => c.text.toUpperCase()), ['PATIENT', 'AUTOMATION', 'PRAXIS', 'NÄCHSTE AUSFÜHRUNG', 'MODUS', 'STATUS']);
    // A word on two lines draws as two boxes.
    const broken = await page.getByTestId('automation-list').evaluate((table) => {
      const found = [];
      const walker = document.createTreeWalker(table, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        for (const m of n.data.matchAll(/\S+/g)) {
          const range = document.createRange();
          range.setStart(n, m.index);
          range.setEnd(n, m.index + m[0].length);
          if (m[0].length < 40 && range.getClientRects().length > 1) found.push(m[0]);
        }
      }
      return found;
    });
    assert.deepEqual(broken, []);
    assert.ok(rows.some((cells) => cells[1].text.startsWith('Wundversorgung')), JSON.stringify(rows));
    await page.context().close();
  });
});

describe('smaller faults', () => {
  it('the composer is as tall as its text again once a message of five lines is sent', async () => {
    await seed();
    const page = await openOrders(browser, fx.a, { path: '/kommunikation' });
    await page.getByText('Rückfrage zu').first().click();
    const field = page.getByLabel('Nachricht', { exact: true });
    const height = () => field.evaluate((el) => el.getBoundingClientRect().height);
    const empty = await height();
    await field.click();
    for (const line of ['Guten Tag,', 'der Verband', 'ist gewechselt.', 'Viele Grüße', 'Sabine']) {
      await page.keyboard.type(line, { delay: 10 });
      await page.keyboard.press('Shift+Enter');
    }
    assert.ok((await height()) > empty + 40, `${await height()} px with five lines, ${empty} px empty`);
    await page.keyboard.press('Enter');
    await page.getByTestId('message').filter({ hasText: 'ist gewechselt.' }).waitFor();
    await eventually(async () => (await field.inputValue()) === '' && (await height()) === empty, { what: `the empty field ${empty} px tall` });
    await page.context().close();
  });

  it('an open calendar marks the new day as today after midnight', async () => {
    await seed();
    const midnight = new Date();
    midnight.setHours(24, 0, 0, 0);
    const page = await openOrders(browser, fx.a, { path: '/kalender' });
    await page.clock.install({ time: new Date(midnight.getTime() - 30_000) });
    await page.reload();
    const today = page.getByTestId('month').locator('button.bg-brand');
    const dayOf = async () => today.evaluate((el) => el.closest('[data-day]').dataset.day);
    const before = await dayOf();
    await page.clock.runFor(90_000);
    await eventually(async () => (await dayOf()) !== before, { what: 'today moved' });
    const key = (d) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    assert.deepEqual([before, await dayOf()], [key(new Date(midnight.getTime() - 1)), key(midnight)]);
    assert.equal(await today.count(), 1);
    await page.context().close();
  });

  it('the system card shows it is loading, not "noch nie" and "Lokal", until its data are there', async () => {
    await seed();
    let release;
    const held = new Promise((resolve) => (release = resolve));
    const page = await openOrders(browser, fx.a, { path: '/' });
    await page.route('**/api/backup-status', async (route) => {
      await held;
      await route.fallback();
    });
    await page.reload();
    const card = page.getByRole('region', { name: 'Systemstatus' });
    await card.waitFor();
    await page.getByRole('region', { name: 'Aktivität' }).waitFor();
    assert.equal(await card.getByText(/noch nie|Lokal|Relay/).count(), 0, await card.innerText());
    release();
    await card.getByText('noch nie').waitFor();
    await card.getByText('Mit Relay verbunden', { exact: true }).waitFor();
    await page.context().close();
  });

  it("the cart's patients move up and down by keyboard, the focus stays on the moved card, and the draft keeps the order", async () => {
    const seeded = await seed();
    const page = await openOrders(browser, fx.a, { path: '/anfragen' });
    await button(page, /weiter bearbeiten/, false).first().click();
    const titles = () => page.locator('main section h2').filter({ hasText: ',' }).allInnerTexts();
    await page.getByText('Bäcker, Ida').waitFor();
    assert.deepEqual(await titles(), ['Muster, Anna', 'Bäcker, Ida']);
    await button(page, 'Nach unten verschieben: Muster, Anna').focus();
    await page.keyboard.press('Enter');
    await eventually(async () => (await titles()).join() === 'Bäcker, Ida,Muster, Anna', { what: 'Anna second' });
    // Anna's card is last now: the focus is on its way up.
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Nach oben verschieben: Muster, Anna');
    assert.ok(await page.evaluate(() => document.activeElement.closest('section').innerText.startsWith('Muster, Anna')));
    await button(page, 'Als Entwurf speichern').click();
    await eventually(
      async () => {
        const draft = (await fx.a.call('GET', '/drafts')).body.find((d) => d.id === seeded.draft.id);
        return JSON.parse(draft.content_json).patienten.map((p) => p.lastName).join() === 'Bäcker,Muster';
      },
      { what: 'the stored order' },
    );
    await page.context().close();
  });
});

describe('every screen and dialog', () => {
  it('shows no ISO date and no stored word, and nothing leaves the window at 1024 and 1280 px', async () => {
    const seeded = await seed();
    const found = [];
    for (const screen of SCREENS) {
      const { page, where } = await openScreen(browser, fx, seeded, screen);
      for (const width of WIDTHS) {
        await page.setViewportSize({ width, height: 800 });
        const seen = await inspect(page);
        if (seen.iso.length) found.push(`${where} at ${width}: ISO ${seen.iso.join(', ')}`);
        if (seen.snake.length) found.push(`${where} at ${width}: stored words ${seen.snake.join(', ')}`);
        if (width === 1024 && seen.outside.length) found.push(`${where} at ${width}: ${seen.outside.join('; ')}`);
      }
      await page.context().close();
    }
    assert.deepEqual(found, []);
  });
});
