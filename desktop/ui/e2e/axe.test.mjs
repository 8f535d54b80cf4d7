// axe-core's rules over every screen and dialog of care service A and of
// practice B (screens-support.mjs, and the practice's own screens and dialogs
// below), and over the login, in German, at 1280×800 and at 200 % (640×400
// CSS pixels, what a 1280×800 window shows at that zoom): no violation of
// impact serious or critical. axe's file comes from node_modules into each
// page, never from the network.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { describe, it } from 'node:test';
import { openPage } from './support.mjs';
import { screensOnTwoOrgs } from './orders-support.mjs';
import { arrange, openScreen, SCREENS } from './screens-support.mjs';

let browser;
let fx;

screensOnTwoOrgs((started) => ({ browser, fx } = started));

const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

const SIZES = [
  { width: 1280, height: 800, what: '1280×800' },
  { width: 640, height: 400, what: '200 %' },
];

// The practice's screens and the dialogs it opens on them, beside those of
// SCREENS it shares with the care service.
const PRACTICE = [
  ...['/anfragen', '/archiv', '/automationen', '/besuche', '/kommunikation', '/kalender', '/versorgung', '/partner', '/organisation'].map((path) => ({ org: 'b', path })),
  { org: 'b', path: '/kalender', open: ['Neuer Termin'] },
  { org: 'b', path: '/kommunikation', open: ['Neue Nachricht'] },
  { org: 'b', path: '/partner', open: ['Partner hinzufügen'] },
];

// What axe finds of impact serious or critical, by rule, with up to three of
// the elements each names.
async function violations(page) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ content: AXE });
  // The layout of a new size drawn before axe reads it.
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  return page.evaluate(async () => {
    const { violations } = await window.axe.run(document, { resultTypes: ['violations'] });
    return violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id} (${v.impact}): ${v.nodes
        .slice(0, 3)
        .map((n) => n.target.join(' '))
        .join(' | ')}${v.nodes.length > 3 ? ` … ${v.nodes.length} in all` : ''}`);
  });
}

async function check(page, where, found) {
  for (const size of SIZES) {
    await page.setViewportSize({ width: size.width, height: size.height });
    for (const v of await violations(page)) found.push(`${where} at ${size.what}: ${v}`);
  }
}

describe('axe-core', () => {
  it('finds nothing serious or critical on any screen or dialog of either organisation, nor at the login', async () => {
    const seeded = await arrange(fx);
    const found = [];
    const login = await openPage(browser, fx.a.server, { path: '/' });
    await login.getByRole('button', { name: 'Anmelden' }).waitFor();
    await check(login, 'login', found);
    await login.context().close();
    for (const screen of [...SCREENS, ...PRACTICE]) {
      const { page, where } = await openScreen(browser, fx, seeded, screen);
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'de', where);
      await check(page, where, found);
      await page.context().close();
    }
    assert.deepEqual(found, []);
  });
});
