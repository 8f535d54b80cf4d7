// The built page in Debian's Chromium against a real `kernhalle` on
// 127.0.0.1 with fresh data and the Berlin time zone.
import assert from 'node:assert/strict';
import { before, describe, it } from 'node:test';
import {
  ADMIN,
  Kernhalle,
  callTimes,
  fixtureOfFile,
  focusIsVisible,
  freePort,
  openPage,
  PAGE_ORIGIN,
  pageWait,
  setUpOrganisation,
  sleep,
  startKernhalle,
  storage,
  tabTo,
  tempDir,
  totp,
} from './support.mjs';
import { generateKeyPairSync } from 'node:crypto';
import { addPractice } from './bench-support.mjs';
import { join } from 'node:path';

let browser;
const servers = [];
// What the login over the page says only when a save or sending met the end of the session.
const NOT_SENT = 'Was Sie zuletzt senden oder speichern wollten, wurde nicht übertragen';

async function server(env) {
  const s = await startKernhalle(env);
  servers.push(s);
  return s;
}

fixtureOfFile((started) => ({ browser } = started), { stopFirst: () => Promise.all(servers.map((s) => s.stop())) });

const text = (page, t) => page.getByText(t, { exact: false }).first();
const statusCalls = (page) => page.apiCalls.filter((c) => c.url.endsWith('/api/status'));
const posts = (page, pathEnd) => page.apiCalls.filter((c) => c.method === 'POST' && new URL(c.url).pathname.endsWith('/api' + pathEnd)).length;

describe('start-up', () => {
  it('a server started 3 s after the page is found without the offline screen', async () => {
    const port = await freePort();
    const late = new Kernhalle({ port, dataDir: join(tempDir('ui-e2e-'), 'orgdata') });
    servers.push(late);
    // The server is started first, but the page meets a closed port for 3 s
    // from its first call, as before a server starts: on a busy machine a
    // start itself can outlast the page's attempts, which is not what this
    // case is about.
    await late.start();
    let firstCall;
    const page = await openPage(browser, late, {
      prepare: (context) =>
        context.route(`${late.base}/**`, (route) => {
          firstCall ??= Date.now();
          return Date.now() < firstCall + 3000 ? route.abort('connectionrefused') : route.fallback();
        }),
    });
    await text(page, 'Willkommen bei Veltrano').waitFor({ timeout: 15000 });
    assert.ok(statusCalls(page).length > 1, 'the page met the closed port first');
    assert.equal(await page.getByText('Server nicht erreichbar').count(), 0);
    await page.context().close();
  });

  it('no server: offline after the ninth attempt; a typed address is stored without its trailing slash', async () => {
    const port = await freePort();
    const page = await openPage(browser, null, { serverUrl: `https://127.0.0.1:${port}/api` });
    await text(page, 'Server nicht erreichbar').waitFor({ timeout: 20000 });
    assert.equal(statusCalls(page).length, 9);
    // The waits between the attempts by the page's clock: 400, 600, … 1800 ms.
    const attempts = (await callTimes(page, '/api/status')).map((c) => c.at);
    assert.equal(attempts.length, 9);
    const waits = attempts.slice(1).map((at, i) => at - attempts[i]);
    waits.forEach((ms, i) => assert.ok(ms >= 400 + 200 * i, `waited ${waits.join(' + ')} ms between attempts`));

    const s = await server();
    const field = page.getByLabel('Server-Adresse (Haupt-PC)');
    await field.fill(`${s.base}/`);
    await page.getByRole('button', { name: 'Erneut versuchen' }).click();
    await text(page, 'Willkommen bei Veltrano').waitFor();
    assert.equal(await storage(page, 'serverUrl'), s.base);
    await page.context().close();
  });

  it('a stored token meets a restarted (locked) server: the token goes, the login shows', async () => {
    const s = await server();
    const { token } = await setUpOrganisation(s);
    await s.stop();
    await s.start();
    const page = await openPage(browser, s);
    await page.evaluate((t) => localStorage.setItem('token', t), token);
    await page.reload();
    await page.getByRole('heading', { name: 'Anmelden' }).waitFor();
    assert.equal(await storage(page, 'token'), null);
    await page.context().close();
  });

  it('after a restart the home card tells the last backup by the newest snapshot, not "noch nie"', async () => {
    const s = await server();
    const { token } = await setUpOrganisation(s);
    const made = await s.call('POST', '/backup-now', {}, token);
    assert.equal(made.status, 200, JSON.stringify(made.body));
    assert.equal(made.body.snapshots.length, 1, JSON.stringify(made.body));
    await s.stop();
    await s.start();
    const login = await s.call('POST', '/login', { email: ADMIN.email, password: ADMIN.password });
    assert.equal(login.status, 200, JSON.stringify(login.body));
    // The server knows of no backup since it started; its folder does.
    const status = (await s.call('GET', '/backup-status', undefined, login.body.token)).body;
    assert.equal(status.last_success_at, null, JSON.stringify(status));
    const page = await openPage(browser, s, { path: '/', token: login.body.token });
    const card = page.getByRole('region', { name: 'Systemstatus' });
    await card.getByText(/^(gerade eben|vor \d+ Min\.)$/).waitFor();
    assert.equal(await card.getByText('noch nie').count(), 0);
    await page.context().close();
  });

  it("the page's stylesheet keeps a right-to-left override inside the element that holds it", async () => {
    const s = await server();
    const page = await openPage(browser, s);
    await text(page, 'Willkommen bei Veltrano').waitFor({ timeout: 15000 });
    // Characters in the order they stand on screen, left to right.
    const shown = (html) =>
      page.evaluate((markup) => {
        const p = document.createElement('p');
        p.innerHTML = markup;
        document.getElementById('root').appendChild(p);
        const chars = [];
        const walker = document.createTreeWalker(p, NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode(); n; n = walker.nextNode()) {
          for (let i = 0; i < n.data.length; i++) {
            const r = document.createRange();
            r.setStart(n, i);
            r.setEnd(n, i + 1);
            const box = r.getBoundingClientRect();
            if (box.width > 0) chars.push([box.x, n.data[i]]);
          }
        }
        p.remove();
        return chars.sort((a, b) => a[0] - b[0]).map((c) => c[1]).join('');
      }, html);
    // A partner's name with an override, then the screen's own words in the same line.
    assert.equal(await shown('<span>Praxis\u202Eabc</span> · Rezept'), 'Praxiscba · Rezept');
    assert.equal(await shown('<a href="#">Nord\u202Exy</a><span> offen</span> seit heute'), 'Nordyx offen seit heute');
    await page.context().close();
  });

  it('an unknown fragment shows the dashboard path', async () => {
    const s = await server();
    const { token } = await setUpOrganisation(s);
    const page = await openPage(browser, s, { path: '/gibt-es-nicht' });
    await page.evaluate((t) => localStorage.setItem('token', t), token);
    await page.reload();
    await page.getByRole('button', { name: 'Abmelden' }).waitFor();
    await page.waitForFunction(() => window.location.hash === '#/');
    await page.context().close();
  });
});

describe('set-up wizard', () => {
  it('runs to the frame by keyboard alone, with the checks of each step', async () => {
    const s = await server();
    const page = await openPage(browser, s);
    const kb = page.keyboard;
    await text(page, 'Willkommen bei Veltrano').waitFor();
    await tabTo(page, page.getByRole('button', { name: "Los geht's" }));
    await kb.press('Enter');

    await tabTo(page, page.getByLabel('Name des Pflegedienstes'));
    assert.ok(await focusIsVisible(page), 'focused field shows a ring');
    await kb.type('  Pflegedienst Nord ');
    await kb.press('Tab');
    await kb.type('Chefin Nord');
    await kb.press('Tab');
    await kb.type(' Chef@Pflege-Nord.DE ');
    await kb.press('Tab');
    await kb.type('1234567');
    await kb.press('Tab');
    await kb.type('1234567');
    const weiter = page.getByRole('button', { name: 'Weiter' });
    assert.equal(await weiter.isDisabled(), true, 'seven characters are too few');
    await text(page, 'werden benötigt').waitFor();
    await kb.press('Enter');
    assert.equal(page.apiCalls.filter((c) => c.url.endsWith('/setup')).length, 0);

    await page.getByLabel('Passwort', { exact: true }).focus();
    await kb.press('End');
    await kb.type('8');
    await tabTo(page, page.getByLabel('Wiederholen'));
    await kb.press('End');
    await kb.type('9');
    assert.equal(await weiter.isDisabled(), true, 'two different passwords');
    await kb.press('Backspace');
    await kb.type('8');
    assert.equal(await weiter.isDisabled(), false);
    await kb.press('Enter');

    await text(page, 'Ihr Wiederherstellungscode').waitFor();
    const setup = page.apiCalls.find((c) => c.url.endsWith('/setup'));
    assert.deepEqual(JSON.parse(setup.body), {
      org_name: 'Pflegedienst Nord',
      org_type: 'service_provider',
      admin_email: 'chef@pflege-nord.de',
      admin_name: 'Chefin Nord',
      admin_password: '12345678',
    });
    const code = (await page.getByTestId('recovery-code').textContent()).trim();
    assert.ok(code.length > 10);
    assert.equal(await storage(page, 'token'), null, 'no token before the code is acknowledged');
    const next = page.getByRole('button', { name: 'Weiter' });
    assert.equal(await next.isDisabled(), true);
    await tabTo(page, page.getByRole('checkbox'));
    await kb.press('Space');
    await tabTo(page, next);
    await kb.press('Enter');
    await text(page, 'Wer arbeitet noch mit Veltrano?').waitFor();
    assert.ok(await storage(page, 'token'));

    // Team: the second row takes the administrator's address.
    for (let i = 0; i < 2; i++) {
      await tabTo(page, page.getByRole('button', { name: '+ Person hinzufügen' }));
      await kb.press('Enter');
    }
    const names = page.getByLabel('Name', { exact: true });
    const mails = page.getByLabel('E-Mail', { exact: true });
    await tabTo(page, names.nth(0));
    await kb.type('Bernd Pfleger');
    await kb.press('Tab');
    await kb.type('bernd@pflege-nord.de');
    await tabTo(page, names.nth(1));
    await kb.type('Doppelt');
    await kb.press('Tab');
    await kb.type('CHEF@pflege-nord.de');
    // Nobody is created yet, so the button counts nobody.
    await tabTo(page, page.getByRole('button', { name: 'Weiter', exact: true }));
    await kb.press('Enter');
    await text(page, 'diese E-Mail existiert bereits').waitFor();
    assert.equal(await names.count(), 2, 'rows kept');
    await text(page, 'angelegt').waitFor();
    const usersBefore = page.apiCalls.filter((c) => c.url.endsWith('/users') && c.method === 'POST').length;
    assert.equal(usersBefore, 2);

    await tabTo(page, mails.nth(1));
    await kb.press('Control+A');
    await kb.type('dora@pflege-nord.de');
    await tabTo(page, page.getByRole('button', { name: 'Weiter (1 hinzugefügt)', exact: true }));
    await kb.press('Enter');
    await text(page, 'Wie möchten Sie benachrichtigt werden?').waitFor();
    const userPosts = page.apiCalls.filter((c) => c.url.endsWith('/users') && c.method === 'POST');
    assert.equal(userPosts.length, 3, 'only the fixed row is sent again');
    assert.equal(JSON.parse(userPosts[2].body).email, 'dora@pflege-nord.de');
    const users = await s.call('GET', '/users', undefined, await storage(page, 'token'));
    assert.deepEqual(users.body.map((u) => u.email).sort(), ['bernd@pflege-nord.de', 'chef@pflege-nord.de', 'dora@pflege-nord.de']);

    await tabTo(page, page.getByRole('button', { name: 'Weiter' }));
    await kb.press('Enter');
    await text(page, 'Fast geschafft').waitFor();
    const finish = page.getByRole('button', { name: 'Einrichtung abschließen' });
    for (const box of await page.getByRole('checkbox').all()) {
      assert.equal(await finish.isDisabled(), true);
      await tabTo(page, box);
      await kb.press('Space');
    }
    await tabTo(page, finish);
    await kb.press('Enter');
    await text(page, 'Einrichtung abgeschlossen').waitFor();
    await tabTo(page, page.getByRole('button', { name: 'Dashboard öffnen' }));
    await kb.press('Enter');
    await page.getByRole('button', { name: 'Abmelden' }).waitFor();
    await text(page, 'Pflegedienst Nord').waitFor();
    await page.context().close();
  });

  it('against a server set up meanwhile shows the refusal, keeps the input and offers the login', async () => {
    const s = await server();
    const page = await openPage(browser, s);
    await page.getByRole('button', { name: "Los geht's" }).click();
    await setUpOrganisation(s);
    const fields = [
      ['Name des Pflegedienstes', 'Zweiter Dienst'],
      ['Ihr Name', 'Zweite Chefin'],
      ['E-Mail (Login)', 'zwei@pflege.de'],
      ['Passwort', 'abcdefgh'],
      ['Wiederholen', 'abcdefgh'],
    ];
    for (const [label, value] of fields) await page.getByLabel(label, { exact: true }).fill(value);
    await page.getByLabel('Wiederholen').press('Enter');
    await text(page, 'Organisation ist bereits eingerichtet').waitFor();
    for (const [label, value] of fields) assert.equal(await page.getByLabel(label, { exact: true }).inputValue(), value);
    // The way on is the login of the organisation that is there now.
    await page.getByRole('button', { name: 'Zur Anmeldung' }).click();
    await page.getByRole('heading', { name: 'Anmelden' }).waitFor();
    await page.context().close();
  });

  it('team: a row with an invalid address stays with its reason; the button counts who was created', async () => {
    const s = await server();
    const page = await openPage(browser, s);
    await page.getByRole('button', { name: "Los geht's" }).click();
    for (const [label, value] of [
      ['Name des Pflegedienstes', 'Pflegedienst Nord'],
      ['Ihr Name', ADMIN.name],
      ['E-Mail (Login)', ADMIN.email],
      ['Passwort', ADMIN.password],
      ['Wiederholen', ADMIN.password],
    ]) {
      await page.getByLabel(label, { exact: true }).fill(value);
    }
    await page.getByRole('button', { name: 'Weiter' }).click();
    await page.getByRole('checkbox').check();
    await page.getByRole('button', { name: 'Weiter' }).click();
    await text(page, 'Wer arbeitet noch mit Veltrano?').waitFor();

    const add = page.getByRole('button', { name: '+ Person hinzufügen' });
    await add.click();
    await add.click();
    const names = page.getByLabel('Name', { exact: true });
    const mails = page.getByLabel('E-Mail', { exact: true });
    await names.nth(0).fill('Bernd Pfleger');
    await mails.nth(0).fill('bernd@pflege-nord.de');
    await names.nth(1).fill('Dora Falsch');
    await mails.nth(1).fill('dora-at-pflege-nord');
    await page.getByRole('button', { name: 'Weiter', exact: true }).click();

    await page.getByRole('button', { name: 'Weiter (1 hinzugefügt)', exact: true }).waitFor();
    await text(page, 'Bitte geben Sie eine gültige E-Mail-Adresse ein.').waitFor();
    assert.equal(await mails.nth(1).getAttribute('aria-invalid'), 'true');
    assert.equal(await mails.nth(1).inputValue(), 'dora-at-pflege-nord', 'the row keeps what was typed');
    await text(page, 'Wer arbeitet noch mit Veltrano?').waitFor();
    const token = await storage(page, 'token');
    const emails = async () => (await s.call('GET', '/users', undefined, token)).body.map((u) => u.email).sort();
    assert.deepEqual(await emails(), ['bernd@pflege-nord.de', ADMIN.email].sort());

    await mails.nth(1).fill('dora@pflege-nord.de');
    await page.getByRole('button', { name: 'Weiter (1 hinzugefügt)', exact: true }).click();
    await text(page, 'Wie möchten Sie benachrichtigt werden?').waitFor();
    assert.deepEqual(await emails(), ['bernd@pflege-nord.de', ADMIN.email, 'dora@pflege-nord.de'].sort());
    await page.context().close();
  });
});

describe('login and recovery', () => {
  let s;
  let recoveryCode;
  before(async () => {
    s = await server();
    recoveryCode = (await setUpOrganisation(s)).recovery_code;
  });

  it('by keyboard: a wrong password keeps the fields; the lock-out text after ten', async () => {
    const page = await openPage(browser, s);
    const kb = page.keyboard;
    await page.getByRole('heading', { name: 'Anmelden' }).waitFor();
    await tabTo(page, page.getByLabel('E-Mail'));
    await kb.type(' Chef@Pflege-Nord.DE ');
    await tabTo(page, page.getByLabel('Passwort'));
    await kb.type('falsch-falsch');
    await kb.press('Enter');
    await text(page, 'E-Mail oder Passwort falsch').waitFor();
    assert.equal(await page.getByLabel('E-Mail').inputValue(), ' Chef@Pflege-Nord.DE ');
    assert.equal(await page.getByLabel('Passwort').inputValue(), 'falsch-falsch');
    const login = page.apiCalls.find((c) => c.url.endsWith('/login'));
    assert.equal(JSON.parse(login.body).email, 'chef@pflege-nord.de');

    // Ten refusals lock the account; the eleventh attempt shows the lock-out.
    const button = page.getByRole('button', { name: 'Anmelden', exact: true });
    for (let attempt = 2; attempt <= 11; attempt++) {
      await page.getByLabel('Passwort').focus();
      await Promise.all([page.waitForResponse((r) => r.url().endsWith('/login')), kb.press('Enter')]);
      await button.waitFor();
      const locked = (await page.getByText('Zu viele Fehlversuche').count()) > 0;
      assert.equal(locked, attempt === 11, `attempt ${attempt}`);
    }
    await page.context().close();
  });

  it('two-factor codes: code step drops letters and a seventh digit; a refused code empties the field', async () => {
    // An hour later the lock-out above is over.
    s.passTime(3600);
    const { body } = await s.call('POST', '/login', { email: ADMIN.email, password: ADMIN.password });
    const token = body.token;
    const setup = await s.call('POST', '/mfa/setup', undefined, token);
    const secret = setup.body.secret_base32;
    // The server's clock runs an hour ahead after the lock-out above.
    const enable = await s.call('POST', '/mfa/enable', { code: await totp(secret, 3600) }, token);
    assert.equal(enable.status, 200, JSON.stringify(enable.body));
    await s.call('POST', '/logout', undefined, token);

    const page = await openPage(browser, s);
    await page.getByLabel('E-Mail').fill(ADMIN.email);
    await page.getByLabel('Passwort').fill(ADMIN.password);
    await page.getByLabel('Passwort').press('Enter');
    await page.getByRole('heading', { name: 'Zwei-Faktor-Code' }).waitFor();
    const code = page.getByLabel('Code');
    assert.ok(await code.evaluate((el) => el === document.activeElement), 'code field focused');
    await page.keyboard.type('12a3b4c5d6e7');
    assert.equal(await code.inputValue(), '123456');
    const confirm = page.getByRole('button', { name: 'Bestätigen' });
    const good = await totp(secret, 3600);
    const wrong = good === '000000' ? '111111' : '000000';
    await code.fill('');
    await page.keyboard.type(wrong.slice(0, 5));
    assert.equal(await confirm.isDisabled(), true);
    await page.keyboard.type(wrong.slice(5));
    await page.keyboard.press('Enter');
    // The server refuses a wrong code with its login refusal and does not say
    // which part was wrong; the page shows the server's text as it comes.
    await page.getByRole('alert').filter({ hasText: 'E-Mail oder Passwort falsch' }).waitFor();
    assert.equal(await code.inputValue(), '');
    const sent = page.apiCalls.filter((c) => c.url.endsWith('/login')).map((c) => JSON.parse(c.body));
    assert.equal(sent.at(-1).totp_code, wrong);
    assert.equal(sent[0].totp_code, undefined);

    // A code is taken once: the one that switched codes on is spent until
    // the next 30-second step, to which the server's clock moves on.
    s.setClockOffset(3630);
    await page.keyboard.type(await totp(secret, 3630));
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: 'Abmelden' }).waitFor();
    await page.context().close();
  });

  it('recovery accepts the code typed in lower case', async () => {
    const page = await openPage(browser, s);
    await page.getByRole('button', { name: 'Zugang wiederherstellen' }).click();
    await page.getByLabel('Wiederherstellungs-Code').fill('nicht-der-code');
    await page.getByRole('button', { name: 'Entsperren' }).click();
    await text(page, 'ungültiger Recovery-Code').waitFor();
    await page.getByLabel('Wiederherstellungs-Code').fill(`  ${recoveryCode.toLowerCase()} `);
    await page.getByRole('button', { name: 'Entsperren' }).click();
    await page.getByRole('button', { name: 'Abmelden' }).waitFor();
    assert.ok(await storage(page, 'token'));
    await page.context().close();
  });

  it('recovery leads back in: the note leads to a new password and codes switched off; the login with it greets the administrator', async () => {
    // The administrator's codes are on since the two-factor test above.
    const page = await openPage(browser, s);
    const failed = [];
    const me = { asked: 0, answered: 0 };
    const isMe = (r) => new URL(r.url()).pathname.endsWith('/api/me');
    page.on('request', (r) => void (isMe(r) && me.asked++));
    page.on('response', (r) => {
      if (isMe(r)) me.answered++;
      if (r.url().includes('/api/') && r.status() >= 400) failed.push(`${r.status()} ${new URL(r.url()).pathname}`);
    });
    const kb = page.keyboard;
    await page.getByRole('button', { name: 'Zugang wiederherstellen' }).click();
    await page.getByLabel('Wiederherstellungs-Code').focus();
    await kb.type(recoveryCode);
    await kb.press('Enter');

    // Every screen says what kind of access this is; the dashboard greets
    // nobody by name and loads without an error.
    const note = page.getByRole('note', { name: 'Wiederherstellungszugang' });
    await note.waitFor();
    await page.getByRole('heading', { name: /^Guten (Morgen|Tag|Abend)$/ }).waitFor();
    await page.getByText('Keine dringenden Bestellungen', { exact: false }).waitFor();
    assert.equal(await page.getByText('Daten konnten nicht geladen werden.').count(), 0);

    await note.getByRole('link', { name: 'Neues Passwort vergeben' }).click();
    const card = page.getByTestId('account-recovery');
    await card.waitFor();
    await page.getByText('Der Wiederherstellungszugang hat kein eigenes Konto und keine eigenen Codes.', { exact: false }).waitFor();
    assert.equal(await card.getByLabel('Konto').inputValue(), ADMIN.email);
    await card.getByRole('button', { name: 'Zwei-Faktor-Codes ausschalten' }).click();
    await card.getByRole('status').filter({ hasText: 'sind ausgeschaltet; die Anmeldung fragt nur noch nach dem Passwort.' }).waitFor();
    await card.getByRole('button', { name: 'Zwei-Faktor-Codes ausschalten' }).waitFor({ state: 'detached' });

    const fresh = 'Neu-und-sicher-7';
    await card.getByLabel('Neues Passwort', { exact: true }).focus();
    await kb.type('kurz');
    await card.getByLabel('Neues Passwort wiederholen').focus();
    await kb.type(fresh);
    await kb.press('Enter');
    await card.getByText('Das Passwort muss mindestens 8 Zeichen haben.').waitFor();
    await card.getByLabel('Neues Passwort', { exact: true }).fill('');
    await card.getByLabel('Neues Passwort', { exact: true }).focus();
    await kb.type(fresh.slice(0, -1) + '8');
    await kb.press('Enter');
    await card.getByText('Die beiden Passwörter stimmen nicht überein.').waitFor();
    assert.equal(page.apiCalls.filter((c) => c.url.endsWith('/password')).length, 0);
    await card.getByLabel('Neues Passwort', { exact: true }).fill('');
    await card.getByLabel('Neues Passwort', { exact: true }).focus();
    await kb.type(fresh);
    await kb.press('Enter');
    await card.getByRole('status').filter({ hasText: '“ hat ein neues Passwort.' }).waitFor();
    assert.equal(await card.getByLabel('Neues Passwort', { exact: true }).inputValue(), '');
    assert.deepEqual(failed, []);

    // The server takes the new password and no code, and refuses the old one.
    assert.equal((await s.call('POST', '/login', { email: ADMIN.email, password: ADMIN.password })).status, 401);
    await page.getByRole('button', { name: 'Abmelden' }).click();
    await page.getByRole('heading', { name: 'Anmelden' }).waitFor();
    await page.getByLabel('E-Mail').focus();
    await kb.type(ADMIN.email);
    await page.getByLabel('Passwort').focus();
    await kb.type(fresh);
    await kb.press('Enter');
    await page.getByRole('heading', { name: 'Einstellungen' }).waitFor();
    await page.getByRole('navigation', { name: 'Hauptmenü' }).getByRole('link', { name: 'Heute' }).click();
    await page.getByRole('heading', { name: new RegExp(`^Guten (Morgen|Tag|Abend), ${ADMIN.name}$`) }).waitFor();
    // Once the frame knows who is logged in, it says nothing of a recovery.
    while (me.answered < me.asked) await page.waitForEvent('response', isMe);
    await pageWait(page, 100);
    assert.equal(await note.count(), 0);
    await page.context().close();
  });
});

describe('frame', () => {
  it('global search: "mü" asks the server once 250 ms after the last key; "kal" and "m" never', async () => {
    const s = await server();
    const { token } = await setUpOrganisation(s);
    const page = await openPage(browser, s);
    await page.evaluate((t) => localStorage.setItem('token', t), token);
    await page.reload();
    const field = page.getByLabel('Suche', { exact: true });
    await field.waitFor();
    // What the page sent, and when, by its own clock.
    const searches = () => callTimes(page, '/api/search');

    await field.focus();
    await page.keyboard.type('kal', { delay: 50 });
    await page.getByRole('link', { name: 'Kalender', exact: true }).waitFor();
    await pageWait(page, 600);
    await page.keyboard.press('Control+A');
    await page.keyboard.type('m');
    await pageWait(page, 600);
    assert.equal((await searches()).length, 0);

    await page.evaluate(() => document.addEventListener('keydown', () => (window.__lastKey = Date.now()), true));
    await page.keyboard.press('Control+A');
    await page.keyboard.type('mü', { delay: 100 });
    await page.waitForFunction(() => window.__apiCallTimes.some((c) => c.url.includes('/api/search')));
    await pageWait(page, 600);
    const lastKey = await page.evaluate(() => window.__lastKey);
    const calls = await searches();
    assert.equal(calls.length, 1);
    assert.equal(new URL(calls[0].url).searchParams.get('q'), 'mü');
    assert.ok(calls[0].at - lastKey >= 240, `${calls[0].at - lastKey} ms after the last key`);
    await page.context().close();
  });

  it('a search result is chosen by keyboard: the archive opens for the partner and the field clears', async () => {
    const s = await server();
    const { token } = await setUpOrganisation(s);
    const raw = (type) => Buffer.from(generateKeyPairSync(type).publicKey.export({ format: 'jwk' }).x, 'base64url').toString('hex');
    const added = await s.call('POST', '/partners', { name: 'Praxis Müller', org_type: 'praxis', x25519_hex: raw('x25519'), ed25519_hex: raw('ed25519') }, token);
    assert.equal(added.status, 200, JSON.stringify(added.body));
    const partners = await s.call('GET', '/partners', undefined, token);
    const id = partners.body.find((p) => p.name === 'Praxis Müller').id;

    const page = await openPage(browser, s);
    await page.evaluate((t) => localStorage.setItem('token', t), token);
    await page.reload();
    const field = page.getByLabel('Suche', { exact: true });
    await field.focus();
    await page.keyboard.type('müll');
    const option = page.getByRole('option', { name: 'Praxis Müller' });
    await option.waitFor();
    await tabTo(page, option);
    await page.keyboard.press('Enter');
    await page.waitForFunction((want) => window.location.hash === want, '#/archiv?partner_id=' + encodeURIComponent(id));
    assert.equal(await field.inputValue(), '');
    // The archive's own choices are options too; the search's list is gone.
    assert.equal(await page.getByRole('listbox', { name: 'Suchergebnisse' }).count(), 0);
    await page.context().close();
  });

  it('a request new since the last poll raises the badge and one notification; those there at opening none', async () => {
    const s = await server();
    const { token } = await setUpOrganisation(s);
    const raw = (type) => Buffer.from(generateKeyPairSync(type).publicKey.export({ format: 'jwk' }).x, 'base64url').toString('hex');
    await s.call('POST', '/partners', { name: 'Praxis Weber', org_type: 'praxis', x25519_hex: raw('x25519'), ed25519_hex: raw('ed25519') }, token);
    const partnerId = (await s.call('GET', '/partners', undefined, token)).body[0].id;
    const order = (last, request_type) =>
      s.call('POST', '/requests', {
        partner_id: partnerId,
        direction: 'outgoing',
        patient_first_name: 'Erna',
        patient_last_name: last,
        patient_dob: '1941-03-02',
        request_type,
      }, token);
    const first = await order('Alt', 'prescription');
    assert.equal(first.status, 200, JSON.stringify(first.body));

    const page = await openPage(browser, s);
    await page.context().grantPermissions(['notifications'], { origin: PAGE_ORIGIN });
    await page.evaluate((t) => {
      localStorage.setItem('token', t);
      localStorage.setItem('veltrano_notif_prefs', JSON.stringify({ desktop: true, nurDringend: false }));
    }, token);
    await page.addInitScript(() => {
      window.__shown = [];
      const Real = window.Notification;
      window.Notification = class extends Real {
        constructor(title, options) {
          super(title, options);
          window.__shown.push([title, options?.body]);
        }
      };
    });
    await page.reload();
    const inbox = page.getByRole('link', { name: /^Inbox/ });
    await inbox.filter({ hasText: '1' }).waitFor();

    await order('Neu', 'aids');
    await inbox.filter({ hasText: '2' }).waitFor({ timeout: 20000 });
    await page.waitForFunction(() => window.__shown.length > 0);
    assert.deepEqual(await page.evaluate(() => window.__shown), [['Neue Bestellung', 'Praxis Weber · Hilfsmittel']]);
    await page.context().close();
  });

  it('session expiry: the next poll brings the login over the page, without a reload; logging in again continues there; logout with the server stopped too', async () => {
    const s = await server();
    const { token } = await setUpOrganisation(s);
    const page = await openPage(browser, s, { path: '/kalender', token });
    await page.getByRole('heading', { name: 'Kalender' }).waitFor();
    let loads = 0;
    page.on('load', () => loads++);
    s.passTime(1801);
    const over = page.getByRole('dialog', { name: 'Sitzung beendet' });
    await over.waitFor({ timeout: 25000 });
    assert.equal(await storage(page, 'token'), null);
    // Nothing was being sent: the login does not say that something was not.
    await over.getByText('Meldet sich eine andere Person an, werden die Eingaben verworfen.').waitFor();
    assert.equal(await over.getByText(NOT_SENT, { exact: false }).count(), 0);
    // The screen stays behind the login, at its address, out of reach of assistive technology.
    assert.ok(page.url().endsWith('#/kalender'));
    assert.equal(await page.getByRole('heading', { name: 'Kalender', includeHidden: true }).count(), 1);
    assert.equal(await page.getByRole('heading', { name: 'Kalender' }).count(), 0);
    // The user is known: only the password is asked for.
    assert.equal(await over.getByLabel('E-Mail').inputValue(), ADMIN.email);
    assert.ok(await over.getByLabel('Passwort').evaluate((el) => el === document.activeElement));

    s.setClockOffset(0);
    await page.keyboard.type(ADMIN.password);
    await page.keyboard.press('Enter');
    await over.waitFor({ state: 'detached' });
    assert.notEqual(await storage(page, 'token'), null);
    assert.ok(page.url().endsWith('#/kalender'));
    assert.equal(loads, 0);
    await s.stop();
    await page.getByRole('button', { name: 'Abmelden' }).click();
    await page.getByRole('heading', { name: 'Anmelden' }).waitFor();
    assert.equal(await storage(page, 'token'), null);
    await page.context().close();
  });

  it('a session that ends while a dialog is typed: the login over the page keeps the dialog; the next press stores it once; another user starts afresh', async () => {
    const s = await server();
    const { token } = await setUpOrganisation(s);
    const other = { email: 'paula@pflege-nord.de', password: 'auch-geheim-2' };
    const added = await s.call('POST', '/users', { email: other.email, display_name: 'Paula Pflege', role: 'user', password: other.password }, token);
    assert.equal(added.status, 200, JSON.stringify(added.body));
    const page = await openPage(browser, s, { path: '/kalender', token });
    let loads = 0;
    page.on('load', () => loads++);
    const typed = (locator, t) => locator.pressSequentially(t, { delay: 10 });
    const titel = 'Fallbesprechung Muster';
    const beschreibung = 'Wundverlauf besprechen, Verbandswechsel anpassen, Angehörige informieren und Termine für die Visite abstimmen.';
    assert.equal(beschreibung.length, 110);
    const fillDialog = async () => {
      await page.getByRole('button', { name: 'Neuer Termin' }).click();
      const d = page.getByRole('dialog', { name: 'Neuer Termin' });
      await typed(d.getByLabel('Titel'), titel);
      await typed(d.getByLabel('Beschreibung'), beschreibung);
      await typed(d.getByLabel('Ende', { exact: true }), await d.getByLabel('Start', { exact: true }).inputValue());
      await typed(d.getByLabel('Ende Uhrzeit'), '10:30');
      return d;
    };
    // Each session's end is made sure of with a session of its own beside the page's.
    const endSessions = async (seconds) => {
      const probe = (await s.call('POST', '/login', { email: ADMIN.email, password: ADMIN.password })).body.token;
      s.passTime(seconds);
      for (let i = 0; (await s.call('GET', '/me', undefined, probe)).status !== 401; i++) {
        assert.ok(i < 200, 'the server did not take the new clock');
        await sleep(20);
      }
    };
    // The page's lists are held back meanwhile, so the one press is what meets the end.
    const holdReads = async () => {
      const held = [];
      await page.route('**/api/**', (route) => (route.request().method() === 'GET' ? held.push(route) : route.fallback()));
      return async () => {
        await page.unroute('**/api/**');
        for (const route of held) await route.fallback();
      };
    };
    const stored = async () => {
      const fresh = (await s.call('POST', '/login', { email: ADMIN.email, password: ADMIN.password })).body.token;
      const list = await s.call('GET', '/kalender/termine?von=2000-01-01T00:00:00.000Z&bis=2100-01-01T00:00:00.000Z', undefined, fresh);
      return list.body.filter((t) => t.titel === titel);
    };

    let d = await fillDialog();
    let release = await holdReads();
    await endSessions(1801);
    await d.getByRole('button', { name: 'Speichern' }).click();
    const over = page.getByRole('dialog', { name: 'Sitzung beendet' });
    await over.waitFor();
    await over.getByText(NOT_SENT, { exact: false }).waitFor();
    await release();
    assert.equal(await storage(page, 'token'), null);
    assert.deepEqual(await stored(), []);
    assert.equal(posts(page, '/kalender/termine'), 1);

    await typed(over.getByLabel('Passwort'), ADMIN.password);
    await over.getByLabel('Passwort').press('Enter');
    await over.waitFor({ state: 'detached' });
    assert.equal(await d.getByLabel('Titel').inputValue(), titel);
    assert.equal(await d.getByLabel('Beschreibung').inputValue(), beschreibung);
    assert.equal(await d.getByLabel('Ende Uhrzeit').inputValue(), '10:30');
    await d.getByText('Nicht übertragen: Die Sitzung war beendet.', { exact: false }).waitFor();
    // Nothing was sent again by itself.
    assert.equal(posts(page, '/kalender/termine'), 1);
    await d.getByRole('button', { name: 'Speichern' }).click();
    await d.waitFor({ state: 'detached' });
    const saved = await stored();
    assert.deepEqual(saved.map((t) => t.beschreibung), [beschreibung]);
    assert.equal(posts(page, '/kalender/termine'), 2);
    assert.equal(loads, 0);

    // Another user over the page: the dialog and its text are gone, the page starts afresh.
    d = await fillDialog();
    release = await holdReads();
    await endSessions(1801);
    await d.getByRole('button', { name: 'Speichern' }).click();
    await over.waitFor();
    await release();
    await over.getByLabel('E-Mail').fill('');
    await typed(over.getByLabel('E-Mail'), other.email);
    await typed(over.getByLabel('Passwort'), other.password);
    await over.getByLabel('Passwort').press('Enter');
    await over.waitFor({ state: 'detached' });
    await page.getByRole('link', { name: 'Heute', exact: true }).and(page.locator('[aria-current="page"]')).waitFor();
    assert.equal(await page.getByRole('dialog').count(), 0);
    await page.getByRole('navigation', { name: 'Hauptmenü' }).getByRole('link', { name: /^Kalender( |$)/ }).click();
    await page.getByRole('button', { name: 'Neuer Termin' }).click();
    assert.equal(await page.getByRole('dialog', { name: 'Neuer Termin' }).getByLabel('Titel').inputValue(), '');
    assert.equal((await stored()).length, 1);
    assert.equal(loads, 0);
    await page.context().close();
  });
});

describe('texts of users and partners', () => {
  // The visible characters of `locator` in the order a reader meets them on
  // screen: line by line from the top, each line left to right, blanks left
  // out. A right-to-left override that leaks out of a name shows here as the
  // words after the name standing reversed.
  const readingOrder = (locator) =>
    locator.evaluate((root) => {
      const chars = [];
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        for (let i = 0; i < n.data.length; i++) {
          if (/\s/.test(n.data[i])) continue;
          const r = document.createRange();
          r.setStart(n, i);
          r.setEnd(n, i + 1);
          const box = r.getBoundingClientRect();
          if (box.width > 0) chars.push({ x: box.x + box.width / 2, y: box.y + box.height / 2, h: box.height, c: n.data[i] });
        }
      }
      const lines = [];
      for (const ch of chars.sort((a, b) => a.y - b.y)) {
        const line = lines[lines.length - 1];
        if (line && Math.abs(ch.y - line.y) < line.h / 2) line.chars.push(ch);
        else lines.push({ y: ch.y, h: ch.h, chars: [ch] });
      }
      return lines.map((l) => l.chars.sort((a, b) => a.x - b.x).map((c) => c.c).join('')).join('');
    });

  it('a right-to-left override in a patient\'s or a partner\'s name reverses only that name, never the words after it', async () => {
    const s = await server();
    const { token } = await setUpOrganisation(s);
    const raw = (type) => Buffer.from(generateKeyPairSync(type).publicKey.export({ format: 'jwk' }).x, 'base64url').toString('hex');
    // Shown as "PraxisdroN" and "Rothmax": the override turns the rest of its own name.
    const partner = 'Praxis\u202ENord';
    const last = 'Roth\u202Exam';
    const added = await s.call('POST', '/partners', { name: partner, org_type: 'praxis', x25519_hex: raw('x25519'), ed25519_hex: raw('ed25519') }, token);
    assert.equal(added.status, 200, JSON.stringify(added.body));
    const patient = { patient_first_name: 'Anna', patient_last_name: last, patient_dob: '1941-03-02' };
    const request = await s.call('POST', '/requests', { partner_id: added.body.id, direction: 'outgoing', request_type: 'prescription', ...patient }, token);
    assert.equal(request.status, 200, JSON.stringify(request.body));
    const thread = await s.call(
      'POST',
      '/kommunikation/threads/fuer-vorgang',
      { partner_id: added.body.id, vorgang_typ: 'anfrage', vorgang_id: request.body.id, titel: 'Rückfrage', ...patient },
      token,
    );
    assert.equal(thread.status, 200, JSON.stringify(thread.body));

    const page = await openPage(browser, s, { path: '/anfragen', token });
    const go = (path) => page.evaluate((p) => (window.location.hash = p), path);

    // The flat list: a request waiting for the practice is folded away in the inbox view.
    await page.getByRole('button', { name: 'Flach' }).click();
    const row = page.getByRole('link', { name: /Anna/ });
    await row.waitFor();
    const inRow = await readingOrder(row);
    assert.ok(inRow.includes('Rothmax,Anna') && inRow.includes('→PraxisdroN'), inRow);

    const field = page.getByLabel('Suche', { exact: true });
    await field.fill('Roth');
    const hit = page.getByRole('option', { name: /Rezept/ });
    await hit.waitFor();
    assert.equal(await readingOrder(hit), 'Rothmax,Anna·Rezept');
    await field.fill('');

    await go('/anfrage/' + request.body.id);
    const title = page.getByRole('heading', { level: 1 });
    await title.filter({ hasText: 'Anna' }).waitFor();
    assert.equal(await readingOrder(title), 'Rothmax,Anna');

    await go('/kommunikation');
    await page.getByTestId('thread-list').getByRole('button', { name: /Rückfrage/ }).click();
    const head = page.getByTestId('thread-view').locator('header p');
    await head.waitFor();
    assert.equal(await readingOrder(head), 'PraxisdroN·Rothmax,Anna(geb.02.03.1941)');

    await go('/einstellungen');
    await page.getByTestId('data-protection-list').getByRole('button', { name: 'Löschen' }).click();
    const question = page.getByRole('dialog', { name: 'Daten anonymisieren' });
    const said = await readingOrder(question.getByText(/unwiderruflich anonymisieren/));
    assert.ok(said.startsWith('PersonenbezogeneDatenvonAnnaRothmaxunwiderruflichanonymisieren?'), said);
    await question.getByRole('button', { name: 'Anonymisieren' }).click();
    const done = page.getByRole('status').filter({ hasText: 'wurden anonymisiert' });
    await done.waitFor();
    assert.equal(await readingOrder(done), 'DatenvonAnnaRothmaxwurdenanonymisiert.');
    await page.context().close();
  });
});

describe('keyboard, focus and forms', () => {
  let s;
  let token;
  before(async () => {
    s = await server();
    token = (await setUpOrganisation(s)).token;
  });

  const loggedIn = async () => {
    const page = await openPage(browser, s);
    await page.evaluate((t) => localStorage.setItem('token', t), token);
    await page.reload();
    await page.getByLabel('Suche', { exact: true }).waitFor();
    return page;
  };

  it('a missing required field is named in German beside it; nothing is sent', async () => {
    const page = await openPage(browser, s);
    await page.getByLabel('E-Mail').fill(ADMIN.email);
    await page.getByLabel('E-Mail').press('Enter');
    const password = page.getByLabel('Passwort');
    await text(page, 'Bitte füllen Sie dieses Feld aus.').waitFor();
    assert.equal(await password.getAttribute('aria-invalid'), 'true');
    assert.ok(await password.evaluate((el) => el === document.activeElement), 'the field to fill has the focus');
    assert.ok(await password.evaluate((el) => el.form.noValidate), "the browser's own check is off");
    assert.equal(page.apiCalls.filter((c) => c.url.endsWith('/login')).length, 0);
    await page.context().close();
  });

  it('the update dialog keeps the focus inside, closes on Escape from any element and hands the focus on', async () => {
    const page = await openPage(browser, s);
    // The desktop program's facility channel, offering an update.
    await page.addInitScript(() => {
      const answers = {
        update_check: { available: true, version: '0.2.12', body: 'Schnellere Suche, Neue Filter' },
        app_version: '0.2.11',
      };
      window.hegewarteShell = { call: async (name) => answers[name] ?? null };
    });
    await page.reload();
    const dialog = page.getByRole('dialog', { name: 'Neue Version für Veltrano Pflegedienst' });
    await dialog.waitFor();
    // The login form behind it appears after the dialog and asks for the focus.
    await page.getByRole('heading', { name: 'Anmelden' }).waitFor();
    const inDialog = () => dialog.evaluate((d) => d.contains(document.activeElement));
    assert.ok(await inDialog(), 'focus in the dialog although the form behind it wanted it');
    for (let i = 0; i < 6; i++) {
      await page.keyboard.press(i % 2 ? 'Shift+Tab' : 'Tab');
      assert.ok(await inDialog(), `still inside after ${i + 1} Tab presses`);
    }
    // A click on plain text inside leaves the focus on the dialog itself.
    await dialog.getByText('Was ist neu').click();
    assert.ok(await inDialog());
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.ok(await page.getByLabel('E-Mail').evaluate((el) => el === document.activeElement), 'focus handed to the login');

    await page.reload();
    await dialog.waitFor();
    await tabTo(page, dialog.getByRole('button', { name: 'Jetzt installieren' }));
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await page.context().close();
  });

  it('search hits are walked with the arrow keys and opened with Enter; Enter in the menu filter opens the first entry', async () => {
    const raw = (type) => Buffer.from(generateKeyPairSync(type).publicKey.export({ format: 'jwk' }).x, 'base64url').toString('hex');
    for (const name of ['Praxis Müller', 'Praxis Müllerstein']) {
      const added = await s.call('POST', '/partners', { name, org_type: 'praxis', x25519_hex: raw('x25519'), ed25519_hex: raw('ed25519') }, token);
      assert.equal(added.status, 200, JSON.stringify(added.body));
    }
    const partners = (await s.call('GET', '/partners', undefined, token)).body;
    const page = await loggedIn();
    const field = page.getByLabel('Suche', { exact: true });

    await field.focus();
    await page.keyboard.type('kal');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.location.hash === '#/kalender');
    assert.equal(await field.inputValue(), '');

    await field.focus();
    await page.keyboard.type('müll');
    const options = page.getByRole('listbox', { name: 'Suchergebnisse' }).getByRole('option');
    await options.nth(1).waitFor();
    const names = await options.allTextContents();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    const chosen = await field.getAttribute('aria-activedescendant');
    assert.equal(await page.locator(`[id="${chosen}"]`).textContent(), names[1]);
    assert.equal(await options.nth(1).getAttribute('aria-selected'), 'true');
    assert.ok(await field.evaluate((el) => el === document.activeElement), 'the focus stays in the field');
    await page.keyboard.press('Enter');
    const id = partners.find((p) => p.name === names[1]).id;
    await page.waitForFunction((want) => window.location.hash === want, '#/archiv?partner_id=' + encodeURIComponent(id));
    assert.equal(await field.inputValue(), '');
    await page.context().close();
  });
});

describe('connection', () => {
  it('a server that stops answering turns the foot to "Keine Verbindung zum Server" within one poll; it returns by itself', async () => {
    const s = await server();
    const { token } = await setUpOrganisation(s);
    const raw = (type) => Buffer.from(generateKeyPairSync(type).publicKey.export({ format: 'jwk' }).x, 'base64url').toString('hex');
    await s.call('POST', '/partners', { name: 'Praxis Weber', org_type: 'praxis', x25519_hex: raw('x25519'), ed25519_hex: raw('ed25519') }, token);
    const partnerId = (await s.call('GET', '/partners', undefined, token)).body[0].id;
    const order = await s.call('POST', '/requests', {
      partner_id: partnerId,
      direction: 'outgoing',
      patient_first_name: 'Erna',
      patient_last_name: 'Alt',
      patient_dob: '1941-03-02',
      request_type: 'prescription',
    }, token);
    assert.equal(order.status, 200, JSON.stringify(order.body));

    const page = await openPage(browser, s);
    await page.evaluate((t) => localStorage.setItem('token', t), token);
    await page.reload();
    const foot = page.getByRole('status').filter({ hasText: /Entsperrt|Keine Verbindung/ });
    const badge = page.getByRole('link', { name: /^Inbox/ }).locator('span');
    await badge.filter({ hasText: '1' }).waitFor();
    assert.equal(await foot.textContent(), 'Entsperrt');

    // Frozen, not ended: connections are taken but nothing answers, the way a
    // hung or unplugged main PC looks from here.
    // When the footer changes, by the page's clock: the test may hear of it late.
    await page.evaluate(() => {
      new MutationObserver(() => {
        const offline = [...document.querySelectorAll('[role="status"]')].some((el) => el.textContent.includes('Keine Verbindung zum Server'));
        if (offline && !window.__offlineAt) window.__offlineAt = Date.now();
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    const pid = s.child.pid;
    process.kill(pid, 'SIGSTOP');
    const stoppedAt = Date.now();
    try {
      await foot.filter({ hasText: 'Keine Verbindung zum Server' }).waitFor({ timeout: 30000 });
      const took = (await page.evaluate(() => window.__offlineAt)) - stoppedAt;
      assert.ok(took <= 15000 + 8000 + 1500, `${took} ms: within one poll and its time-out`);
      assert.equal(await badge.getAttribute('data-stale'), 'true');
      assert.equal(await badge.getAttribute('aria-label'), '1 neu, nicht aktuell');
    } finally {
      process.kill(pid, 'SIGCONT');
    }
    await foot.filter({ hasText: 'Entsperrt' }).waitFor({ timeout: 20000 });
    await page.waitForFunction(() => !document.querySelector('[data-stale]'));
    assert.equal(await storage(page, 'token'), token, 'still logged in');
    await page.context().close();
  });
});

describe('long lists', () => {
  it('an opened group draws fifty patients a page; "Weiter" at the foot of a page shows the next page from its first row', async () => {
    const s = await server();
    const { token } = await setUpOrganisation(s);
    // Names sort as numbered, so that each page's first row is known.
    for (let i = 1; i <= 60; i++) {
      const reply = await s.call('POST', '/patients', { first_name: 'Person', last_name: `Seite${String(i).padStart(2, '0')}`, dob: '1940-01-02' }, token);
      assert.equal(reply.status, 200, JSON.stringify(reply.body));
    }
    const page = await openPage(browser, s, { path: '/versorgung', token });
    const panel = page.getByTestId('care-group').filter({ has: page.getByText('Einzelversorgung', { exact: true }) }).first();
    await panel.getByRole('button', { name: 'Einzelversorgung' }).first().click();
    await panel.getByRole('button', { name: 'Keine Praxis zugeordnet' }).click();
    const pages = page.getByRole('navigation', { name: 'Seiten: Patienten' });
    await pages.getByText('Patienten 1–50 von 60').waitFor();
    assert.equal(await page.getByRole('article').count(), 50);

    // As a reader does: at the foot of the first page.
    await pages.getByRole('button', { name: 'Weiter' }).scrollIntoViewIfNeeded();
    await pages.getByRole('button', { name: 'Weiter' }).click();
    await pages.getByText('Patienten 51–60 von 60').waitFor();
    const first = page.getByRole('article', { name: 'Seite51, Person' });
    await page.waitForFunction((el) => {
      const box = el.getBoundingClientRect();
      return box.top >= 0 && box.bottom <= window.innerHeight;
    }, await first.elementHandle());
    assert.equal(await page.getByRole('article').count(), 10);
    await pages.getByRole('button', { name: 'Zurück' }).click();
    await pages.getByText('Patienten 1–50 von 60').waitFor();
    // A search typed on the second page shows its first.
    await pages.getByRole('button', { name: 'Weiter' }).click();
    await pages.getByText('Patienten 51–60 von 60').waitFor();
    await page.getByPlaceholder('Patient, Praxis, WG, Adresse, Geburtsdatum, Medikament …').pressSequentially('seite', { delay: 20 });
    await pages.getByText('Patienten 1–50 von 60').waitFor();
    await page.context().close();
  });

  // A care service with one practice.
  async function withPractice() {
    const s = await server();
    const { token } = await setUpOrganisation(s);
    return { s, token, partnerId: (await addPractice(s, token, 'Praxis Adler')).id };
  }

  it('the inbox draws fifty entries a page with a collective order whole; another search starts at the first page', async () => {
    const { s, token, partnerId } = await withPractice();
    const order = (last, batch) =>
      s.call(
        'POST',
        '/requests',
        {
          partner_id: partnerId,
          direction: 'outgoing',
          patient_first_name: 'Person',
          patient_last_name: last,
          patient_dob: '1940-01-02',
          request_type: 'aids',
          ...(batch ? { batch_id: batch } : {}),
        },
        token,
      );
    // The oldest entry, so the last one: a collective order of three.
    for (const last of ['Sammel1', 'Sammel2', 'Sammel3'])
      assert.equal((await order(last, '00000000-0000-4000-8000-000000000001')).status, 200);
    // Stored one after the other, newest first in the inbox: Seite60 … Seite01.
    for (let i = 1; i <= 60; i++) assert.equal((await order(`Seite${String(i).padStart(2, '0')}`)).status, 200);

    const page = await openPage(browser, s, { path: '/anfragen', token });
    await page.getByRole('button', { name: 'Flach' }).click();
    const pages = page.getByRole('navigation', { name: 'Seiten: Einträge' });
    const entries = page.getByTestId('request-entries').locator(':scope > li');
    await pages.getByText('Einträge 1–50 von 61').waitFor();
    assert.equal(await entries.count(), 50);
    assert.match(await entries.first().innerText(), /Seite60, Person/);

    await pages.getByRole('button', { name: 'Weiter' }).click();
    await pages.getByText('Einträge 51–61 von 61').waitFor();
    assert.equal(await entries.count(), 11);
    assert.match(await entries.first().innerText(), /Seite10, Person/);
    // The collective order stands as one card with its three patients.
    const card = await entries.last().innerText();
    assert.ok(card.includes('Sammelanfrage') && card.includes('3 Patient(en)'), card);

    // A search typed on the second page shows its first.
    await page.getByPlaceholder('Patient suchen…').pressSequentially('seite', { delay: 20 });
    await pages.getByText('Einträge 1–50 von 60').waitFor();
    assert.match(await entries.first().innerText(), /Seite60, Person/);

    // The priority view's groups page alike.
    await page.getByPlaceholder('Patient suchen…').fill('');
    await page.getByRole('group', { name: 'Ansicht' }).getByRole('button', { name: 'Inbox' }).click();
    const waiting = page.getByRole('region', { name: 'Wartet auf Praxis' });
    await waiting.getByRole('button', { name: /Wartet auf Praxis/ }).click();
    const groupPages = waiting.getByRole('navigation', { name: 'Seiten: Einträge' });
    await groupPages.getByText('Einträge 1–50 von 61').waitFor();
    assert.equal(await entries.count(), 50);
    // "Weiter" at the page's foot shows the next page's first row whole,
    // below the group's header that sticks at the top.
    await groupPages.getByRole('button', { name: 'Weiter' }).scrollIntoViewIfNeeded();
    await groupPages.getByRole('button', { name: 'Weiter' }).click();
    await groupPages.getByText('Einträge 51–61 von 61').waitFor();
    const header = await waiting.getByRole('heading').elementHandle();
    await page.waitForFunction(
      ([header, first]) => {
        const row = first.getBoundingClientRect();
        return row.top >= header.getBoundingClientRect().bottom && row.bottom <= window.innerHeight;
      },
      [header, await entries.first().elementHandle()],
      { timeout: 5000 },
    );
    await page.context().close();
  });

  it('automations, home visits and conversations draw fifty a page; "Weiter" shows the next page from its first row, in a pane too', async () => {
    const { s, token, partnerId } = await withPractice();
    const anna = { first_name: 'Anna', last_name: 'Muster', dob: '1940-02-03' };
    const patient = await s.call('POST', '/patients', { ...anna, assigned_partner_id: partnerId }, token);
    assert.equal(patient.status, 200, JSON.stringify(patient.body));
    const person = { patient_first_name: anna.first_name, patient_last_name: anna.last_name, patient_dob: anna.dob };
    const number = (i) => String(i).padStart(3, '0');
    for (let i = 1; i <= 100; i++) {
      for (const [path, body] of [
        [
          '/automations',
          {
            ...person, patient_remote_ref: patient.body.remote_ref, partner_id: partnerId, name: `Automation ${number(i)}`,
            items_json: '[{"art":"other","beschreibung":"Pflaster"}]', intervall_tage: 7, sicherheitsmodus: 'freigabe_erforderlich',
          },
        ],
        ['/hausbesuche', { ...person, partner_id: partnerId, grund: 'kontrolle', prioritaet: 'routine', zeitraum_typ: 'diese_woche', hinweise: `Besuch ${number(i)}` }],
        ['/kommunikation/threads', { partner_id: partnerId, titel: `Rückfrage ${number(i)}`, text: 'Bitte um Rückmeldung.' }],
      ]) {
        const reply = await s.call('POST', path, body, token);
        assert.equal(reply.status, 200, `${path}: ${JSON.stringify(reply.body)}`);
      }
    }

    const lists = [
      { path: '/automationen', label: 'Automationen', rows: '[data-testid="automation-list"] > [role="rowgroup"]:last-child > [role="row"]' },
      { path: '/besuche', label: 'Hausbesuche', rows: '[data-testid="visit-list"] > li' },
      { path: '/kommunikation', label: 'Unterhaltungen', rows: '[data-testid="thread-list"] > li' },
    ];
    const page = await openPage(browser, s, { path: '/', token });
    for (const list of lists) {
      await page.evaluate((path) => (window.location.hash = path), list.path);
      const pages = page.getByRole('navigation', { name: `Seiten: ${list.label}` });
      await pages.getByText(`${list.label} 1–50 von 100`).waitFor();
      const rows = page.locator(list.rows);
      assert.equal(await rows.count(), 50, list.label);
      // Only the screen scrolls, never the window around the frame.
      assert.equal(await page.evaluate(() => document.scrollingElement.scrollHeight - innerHeight), 0, list.label);
      // As a reader does: at the foot of the first page.
      await pages.getByRole('button', { name: 'Weiter' }).scrollIntoViewIfNeeded();
      await pages.getByRole('button', { name: 'Weiter' }).click();
      await pages.getByText(`${list.label} 51–100 von 100`).waitFor();
      assert.equal(await rows.count(), 50, list.label);
      const first = await rows.first().elementHandle();
      // The page's first row is in sight, where the list scrolls by itself too.
      await page.waitForFunction(
        (row) => {
          const box = row.getBoundingClientRect();
          for (let up = row.parentElement; up; up = up.parentElement) {
            const pane = up.getBoundingClientRect();
            if (box.top < pane.top - 1 || box.bottom > pane.bottom + 1) if (getComputedStyle(up).overflowY !== 'visible') return false;
          }
          return box.top >= 0 && box.bottom <= window.innerHeight;
        },
        first,
        { timeout: 5000 },
      );
    }
    await page.context().close();
  });
});
