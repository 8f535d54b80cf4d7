// What a user must be able to read and reach, in Debian's Chromium against
// care service A and practice B of two-orgs.mjs: an action's error where the
// action was, long names and words, table headers and placeholders, choices
// drawn like the text fields, the symbols of the fixed texts, and a relay
// address the page refuses. Berlin time.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { describe, it } from 'node:test';
import { eventually } from './two-orgs.mjs';
import { calls, germanDate, ok, openOrders, pdfBytes, screensOnTwoOrgs } from './orders-support.mjs';

let browser;
let fx;

screensOnTwoOrgs((started) => ({ browser, fx } = started));

const button = (scope, name, exact = true) => scope.getByRole('button', { name, exact });
const keys = () => ({ x25519_hex: randomBytes(32).toString('hex'), ed25519_hex: randomBytes(32).toString('hex') });

// A word no line can hold, as names and notes sometimes are.
const LONG_WORD = 'Donaudampfschifffahrtsgesellschaftskapitänswitwenrentenversicherungsanstaltsdirektorenzimmerschlüsselbund';

// The element's box lies inside the window and inside every box around it
// that clips or scrolls: a person sees it without scrolling.
function seenWhole(locator) {
  return locator.evaluate((el) => {
    const box = el.getBoundingClientRect();
    const inside = (r) => box.top >= r.top - 0.5 && box.bottom <= r.bottom + 0.5 && box.left >= r.left - 0.5 && box.right <= r.right + 0.5;
    if (box.height === 0 || !inside({ top: 0, left: 0, bottom: innerHeight, right: innerWidth })) return false;
    for (let up = el.parentElement; up; up = up.parentElement) {
      const style = getComputedStyle(up);
      if (/(auto|scroll|hidden|clip)/.test(style.overflowY + style.overflowX) && !inside(up.getBoundingClientRect())) return false;
    }
    return true;
  });
}

// The region around an error that announces it.
const liveRegionOf = (locator) => locator.evaluate((el) => el.closest('[aria-live]')?.getAttribute('aria-live') ?? null);

describe('an action that fails says so where it was done', () => {
  it('a refused collective order: beside „Sammelanfrage senden“, in view, announced; the cart stays', async () => {
    await ok(fx.b.call('PUT', '/deadline-settings', { annahmeschluss_tage_vorher: 95, vorwarnung_tage_vorher: 100, notfall_ausnahme_erlaubt: false }), 'deadline at B');
    await eventually(async () => (await fx.a.call('GET', '/partner-deadline-settings')).body.some((d) => d.locked), { what: 'the deadline at A' });
    const posten = (n) => [1, 2, 3].map((i) => ({ id: `${n}-${i}`, art: 'aids', beschreibung: `Hilfsmittel ${n}.${i}`, urgency: 'normal' }));
    const content = {
      patienten: [fx.patients[0], fx.patients[2]].map((p, n) => ({
        patientId: p.a, remoteRef: p.remote_ref, firstName: p.first_name, lastName: p.last_name, dob: p.dob, posten: posten(n),
      })),
    };
    const draft = await ok(fx.a.call('POST', '/drafts', { partner_id: fx.a.partnerId, content_json: JSON.stringify(content) }), 'POST /drafts');
    try {
      const page = await openOrders(browser, fx.a, { path: '/anfragen' });
      // A low window: the cart is longer than it, the user at its foot.
      await page.setViewportSize({ width: 1280, height: 560 });
      await button(page, /weiter bearbeiten/, false).click();
      await page.getByText('2 Patient(en) · 6 Posten insgesamt').waitFor();
      const send = button(page, 'Sammelanfrage senden');
      await send.scrollIntoViewIfNeeded();
      await send.click();

      const alert = page.getByRole('alert');
      await alert.waitFor();
      assert.match(await alert.innerText(), /^Annahmeschluss erreicht/);
      assert.ok(await seenWhole(alert), 'the refusal is in view');
      assert.equal(await liveRegionOf(alert), 'assertive');
      // In the footer that holds the button, not above the step bar.
      const footer = page.locator('footer').filter({ has: send });
      assert.equal(await footer.getByRole('alert').count(), 1);
      assert.ok(await seenWhole(send));
      await page.getByText('2 Patient(en) · 6 Posten insgesamt').waitFor();
      await page.context().close();
    } finally {
      await ok(fx.b.call('PUT', '/deadline-settings', { annahmeschluss_tage_vorher: 0, vorwarnung_tage_vorher: 0, notfall_ausnahme_erlaubt: false }), 'deadline at B');
      await eventually(async () => (await fx.a.call('GET', '/partner-deadline-settings')).body.every((d) => !d.locked), { what: 'no deadline at A' });
      await ok(fx.a.call('DELETE', `/drafts/${draft.id}`), 'DELETE /drafts');
    }
  });

  it('a failed upload of the new visit: beside „Hausbesuch anfragen“, in view of the scrolled dialog; the files stay', async () => {
    const page = await openOrders(browser, fx.a, { path: '/besuche' });
    await page.setViewportSize({ width: 1280, height: 600 });
    await page.route('**/api/hausbesuche/*/dokumente', (route) =>
      route.request().method() === 'POST'
        ? route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ error: 'Speicher voll' }) })
        : route.fallback(),
    );
    await button(page, 'Hausbesuch anfragen').first().click();
    const d = page.getByRole('dialog', { name: 'Hausbesuch anfragen' });
    const [anna] = fx.patients;
    await d.getByLabel('Patient').selectOption({ label: `${anna.last_name}, ${anna.first_name} · geb. ${germanDate(anna.dob)}` });
    await d.locator('input[type=file]').setInputFiles({ name: 'wunde.pdf', mimeType: 'application/pdf', buffer: pdfBytes('wunde') });
    await d.getByText('wunde.pdf', { exact: true }).waitFor();
    const send = button(d, 'Hausbesuch anfragen');
    await send.scrollIntoViewIfNeeded();
    await send.click();

    // The visit is stored; the dialog now offers only the upload again.
    const stored = page.getByRole('dialog', { name: 'Hausbesuch angefragt' });
    const alert = stored.getByRole('alert').filter({ hasText: 'Speicher voll' });
    await alert.waitFor();
    assert.ok(await seenWhole(alert), 'the failure is in view of the dialog');
    assert.ok(await seenWhole(button(stored, 'Erneut hochladen')));
    assert.equal(await liveRegionOf(alert), 'assertive');
    await stored.getByText('wunde.pdf', { exact: true }).waitFor();
    await page.context().close();
  });

  it('the relay address "kein-url" is refused in the page in German, stays in the field, and nothing is sent', async () => {
    const page = await openOrders(browser, fx.a, { path: '/einstellungen' });
    const relay = page.getByTestId('relay-address');
    const field = relay.getByLabel('Manuelle Adresse (leer lassen für automatisch)');
    await field.fill('kein-url');
    await button(relay, 'Speichern').click();
    await relay.getByText('Bitte geben Sie eine Adresse ein, die mit http:// oder https:// beginnt, z. B. https://relay.example.de.').waitFor();
    assert.equal(await field.inputValue(), 'kein-url');
    assert.equal(await field.getAttribute('aria-invalid'), 'true');
    assert.ok(await field.evaluate((el) => el === document.activeElement), 'the field has the focus');
    assert.equal(await relay.getByText('Gespeichert.').count(), 0);
    assert.equal(calls(page, 'PUT', '/settings/relay').length, 0);
    await page.context().close();
  });
});

describe('long names are read whole and leave every control in reach', () => {
  it('a partner card wraps its name to two lines and shows all of it on hover and keyboard focus; the sidebar name wraps', async () => {
    const name = 'Gemeinschaftspraxis Dr. Grönemeyer-Schwarzenberger, Dr. Oberhollenzer-Zweibrückenstein und Kolleginnen';
    await ok(fx.a.call('POST', '/partners', { name, org_type: 'praxis', ...keys() }), 'POST /partners');
    const page = await openOrders(browser, fx.a, { path: '/partner' });
    const card = page.getByRole('article', { name });
    const link = card.getByRole('link', { name: new RegExp('^' + name) });
    const title = link.getByText(name, { exact: true });
    await title.waitFor();
    const lines = () => title.evaluate((el) => Math.round(el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight)));
    assert.equal(await lines(), 2);
    assert.equal(await link.getAttribute('title'), name);
    assert.ok(await card.evaluate((el) => el.scrollWidth <= el.clientWidth), 'nothing runs out of the card');
    await link.focus();
    assert.ok((await lines()) > 2, 'the whole name while the link has the focus');

    const org = page.getByTitle(fx.a.name, { exact: true });
    assert.equal(await org.innerText(), fx.a.name);
    assert.ok(await org.evaluate((el) => el.scrollWidth <= el.clientWidth && el.scrollHeight <= el.clientHeight), 'the organisation name is not cut');
    await page.context().close();
  });

  it('a patient named with one long word keeps its star in reach on the partner page', async () => {
    const patient = await ok(
      fx.a.call('POST', '/patients', { first_name: 'Erika', last_name: LONG_WORD, dob: '1950-01-01', assigned_partner_id: fx.a.partnerId }),
      'POST /patients',
    );
    const page = await openOrders(browser, fx.a, { path: `/partner/${fx.a.partnerId}` });
    const list = page.getByTestId('shared-patients');
    const row = list.getByRole('listitem').filter({ hasText: LONG_WORD });
    const star = row.getByRole('button', { name: 'Favorit' });
    await star.waitFor();
    const [starBox, listBox] = [await star.boundingBox(), await list.boundingBox()];
    assert.ok(starBox.x + starBox.width <= listBox.x + listBox.width, 'the star lies inside the list');
    await star.click();
    await row.getByRole('button', { name: 'Favorit', pressed: true }).waitFor();
    await eventually(async () => (await fx.a.call('GET', `/patients-all?partner_id=${fx.a.partnerId}`)).body.find((p) => p.id === patient.id)?.is_favorite, {
      what: 'the favourite stored',
    });
    await page.context().close();
  });

  it("a request's title and description stay inside the page", async () => {
    const { id } = await ok(
      fx.a.call('POST', '/requests', {
        partner_id: fx.a.partnerId, direction: 'outgoing', patient_first_name: 'Erika', patient_last_name: LONG_WORD, patient_dob: '1950-01-01',
        request_type: 'aids', urgency: 'normal', description: `Bitte ${LONG_WORD}${LONG_WORD} liefern`,
      }),
      'POST /requests',
    );
    const page = await openOrders(browser, fx.a, { path: `/anfrage/${id}` });
    const title = page.getByRole('heading', { level: 1 });
    await title.waitFor();
    const description = page.getByText(`Bitte ${LONG_WORD}${LONG_WORD} liefern`);
    const right = await page.locator('main').evaluate((m) => m.getBoundingClientRect().right - parseFloat(getComputedStyle(m).paddingRight));
    for (const part of [title, description]) {
      const box = await part.boundingBox();
      assert.ok(box.x + box.width <= right + 0.5, `${await part.innerText()} ends at ${box.x + box.width}, the page at ${right}`);
    }
    assert.ok(await page.locator('main').evaluate((m) => m.scrollWidth <= m.clientWidth), 'the page does not scroll sideways');
    await page.context().close();
  });
});

describe('headers, placeholders, choices and symbols', () => {
  it('no header of the automations table breaks inside a word', async () => {
    const [anna] = fx.patients;
    await ok(
      fx.a.call('POST', '/automations', {
        patient_first_name: anna.first_name, patient_last_name: anna.last_name, patient_dob: anna.dob, patient_remote_ref: anna.remote_ref,
        partner_id: fx.a.partnerId, name: 'Monatlich', items_json: JSON.stringify([{ art: 'aids', beschreibung: 'Rollator' }]),
        intervall_tage: 30, sicherheitsmodus: 'freigabe_erforderlich',
      }),
      'POST /automations',
    );
    const page = await openOrders(browser, fx.a, { path: '/automationen' });
    await page.getByRole('columnheader', { name: 'Aktionen' }).waitFor();
    // Each word of a header is drawn on one line: its range has one box.
    const broken = await page.evaluate(() =>
      [...document.querySelectorAll('[role=columnheader]')].flatMap((h) => {
        const text = h.firstChild;
        // A header for screen readers only is not drawn, so it has no lines to break.
        if (!(text instanceof Text)) return [];
        const words = [];
        for (const m of text.data.matchAll(/\S+/g)) {
          const range = document.createRange();
          range.setStart(text, m.index);
          range.setEnd(text, m.index + m[0].length);
          const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
          if (lines.size > 1) words.push(m[0]);
        }
        return words;
      }),
    );
    assert.deepEqual(broken, []);
    await page.context().close();
  });

  it('the search field of „Besuche“ shows its whole placeholder', async () => {
    const page = await openOrders(browser, fx.a, { path: '/besuche' });
    const search = page.getByPlaceholder('Patient, Praxis, Grund suchen…');
    await search.waitFor();
    const { text, room } = await search.evaluate((el) => {
      const style = getComputedStyle(el);
      const canvas = document.createElement('canvas').getContext('2d');
      canvas.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      return { text: canvas.measureText(el.placeholder).width, room: el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) };
    });
    assert.ok(text <= room, `placeholder ${text} px in ${room} px`);
    await page.context().close();
  });

  it('every choice is as tall as the text fields and drawn without the system theme', async () => {
    for (const path of ['/organisation', '/besuche', '/anfragen', `/partner/${fx.a.partnerId}`]) {
      const page = await openOrders(browser, fx.a, { path });
      await page.locator('main select').first().waitFor();
      const seen = await page.evaluate(() => {
        const height = (el) => el.getBoundingClientRect().height;
        const field = document.querySelector('main input[type=text], main input[type=search], main input[type=email]');
        return {
          field: height(field),
          choices: [...document.querySelectorAll('main select')].map((s) => [height(s), getComputedStyle(s).appearance]),
        };
      });
      assert.ok(seen.choices.length > 0, path);
      for (const [h, appearance] of seen.choices) {
        assert.equal(h, seen.field, `${path}: a choice of ${h} px beside fields of ${seen.field} px`);
        assert.equal(appearance, 'none', path);
      }
      await page.context().close();
    }
  });

  // A symbol missing from every font is an empty box in the text's colour;
  // the colour emoji font draws light faces and coloured parts.
  it('the symbols of the fixed texts are drawn from the colour emoji font', async () => {
    const page = await openOrders(browser, fx.a, { path: '/anfragen' });
    await page.getByRole('heading', { name: 'Inbox', exact: true }).waitFor();
    const coloured = await page.evaluate(() => {
      const family = getComputedStyle(document.body).fontFamily;
      return Object.fromEntries(
        ['⏳', '🔥', '📋', '⏱'].map((symbol) => {
          const canvas = document.createElement('canvas');
          canvas.width = canvas.height = 48;
          const g = canvas.getContext('2d');
          g.font = `32px ${family}`;
          g.textBaseline = 'top';
          g.fillStyle = '#000';
          g.fillText(symbol, 4, 4);
          const px = g.getImageData(0, 0, 48, 48).data;
          // Opaque points that are not the black the text is filled with.
          let n = 0;
          for (let i = 0; i < px.length; i += 4) {
            if (px[i + 3] > 128 && Math.max(px[i], px[i + 1], px[i + 2]) > 100) n++;
          }
          return [symbol, n];
        }),
      );
    });
    for (const [symbol, n] of Object.entries(coloured)) assert.ok(n > 50, `${symbol}: ${n} points not in the text's black`);
    await page.context().close();
  });
});
