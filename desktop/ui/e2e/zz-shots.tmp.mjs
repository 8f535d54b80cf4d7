// scratch: screenshots of the changed screens (not committed)
import { startWithBrowser, eventually } from './two-orgs.mjs';
import { UI_DIST } from './support.mjs';
import { createAtA, ok, openOrders, statusByB, atB } from './orders-support.mjs';
const out = '/tmp/h44u/shots/';
const env = await startWithBrowser(UI_DIST);
const { browser, fx } = env;
const shot = (page, name) => page.screenshot({ path: out + name + '.png' });
try {
  const anna = fx.patients[0];
  // B's audit words
  const r = await createAtA(fx, anna, { description: 'Ramipril' });
  await statusByB(fx, r, 'in_progress');
  await statusByB(fx, r, 'info_requested', 'Dosierung?');
  await statusByB(fx, r, 'partially_approved');
  const there = await atB(fx, r.remoteRef);
  let p = await openOrders(browser, fx.b, { path: '/' });
  await p.getByRole('region', { name: 'Aktivität' }).waitFor();
  await p.waitForLoadState('networkidle');
  await shot(p, 'b-dashboard'); await p.context().close();
  p = await openOrders(browser, fx.b, { path: '/anfrage/' + there.id });
  await p.getByText('Audit-Protokoll').first().waitFor(); await p.waitForLoadState('networkidle');
  await p.setViewportSize({ width: 1280, height: 1400 });
  await shot(p, 'b-request'); await p.context().close();
  // visit proposal at B for audit log
  const visit = await ok(fx.a.call('POST', '/hausbesuche', { partner_id: fx.a.partnerId, patient_first_name: anna.first_name, patient_last_name: anna.last_name, patient_dob: anna.dob, grund: 'wundkontrolle', prioritaet: 'dringend', zeitraum_typ: 'diese_woche' }), 'visit');
  const v = (await ok(fx.a.call('GET', `/hausbesuche/${visit.id}`), 'g')).hausbesuch;
  const vb = await eventually(async () => (await fx.b.call('GET', '/hausbesuche')).body.find((x) => x.remote_ref === v.remote_ref));
  await ok(fx.b.call('POST', `/hausbesuche/${vb.id}/termin-vorschlagen`, { termin: '2026-12-17T09:30:00.000Z' }), 'prop');
  p = await openOrders(browser, fx.b, { path: '/einstellungen' });
  await p.getByRole('button', { name: 'Audit-Protokoll anzeigen' }).click();
  await p.getByTestId('audit-log').waitFor();
  await p.getByTestId('audit-log').scrollIntoViewIfNeeded();
  await shot(p, 'b-auditlog'); await p.context().close();

  // A: patient dialog with a changed notice (poll) — change the patient via API while open
  p = await openOrders(browser, fx.a, { path: '/versorgung' });
  const panel = p.getByTestId('care-group').filter({ has: p.getByText('WG Sonnenhof', { exact: true }) }).first();
  await panel.getByRole('button', { name: 'WG Sonnenhof' }).first().click();
  await panel.getByRole('button', { name: fx.b.name }).click();
  await p.getByRole('article', { name: 'Muster, Anna' }).getByRole('button', { name: 'Bearbeiten' }).click();
  const d = p.getByRole('dialog', { name: 'Patient bearbeiten' });
  await d.getByLabel('Notiz zur Aufnahme').pressSequentially('Schlüssel beim Nachbarn.');
  await ok(fx.a.call('POST', '/patients', { remote_ref: anna.remote_ref, wg_id: fx.a.wgId, first_name: 'Anna', last_name: 'Muster', dob: '1940-02-03', assigned_partner_id: fx.a.partnerId, aufnahme_notiz: 'Allergie: Penicillin.' }), 'upsert');
  await d.getByTestId('changed-notice').waitFor({ timeout: 30000 });
  await shot(p, 'a-patient-changed');
  await d.getByRole('button', { name: 'Aktuellen Stand laden' }).click();
  await p.waitForTimeout(1000);
  await shot(p, 'a-patient-loaded');
  await p.context().close();

  // appointment: practice proposal cancelled while open
  const atB2 = await ok(fx.b.call('POST', '/kalender/termine', { partner_id: fx.b.partnerId, titel: 'Visite Praxis', kategorie: 'besprechung', farbe: '#2563eb', start: new Date(2026, 11, 18, 9).toISOString(), ende: new Date(2026, 11, 18, 10).toISOString() }), 'prop');
  const atA2 = await eventually(async () => (await fx.a.call('GET', '/kalender/termine?von=2020-01-01T00:00:00.000Z&bis=2030-01-01T00:00:00.000Z')).body.find((t) => t.remote_ref === atB2.remote_ref));
  p = await openOrders(browser, fx.a, { path: '/kalender', clock: new Date(2026, 11, 14, 8) });
  await p.getByTestId('month').locator('[data-day="2026-12-18"]').getByText('09:00 Visite Praxis').click();
  const ad = p.getByRole('dialog', { name: 'Visite Praxis' });
  await ad.getByRole('button', { name: 'Gegenvorschlag' }).click();
  await shot(p, 'a-appointment-counter');
  await ok(fx.b.call('POST', `/kalender/termine/${atB2.id}/stornieren`), 'cancel');
  await ad.getByTestId('changed-notice').waitFor({ timeout: 30000 });
  await shot(p, 'a-appointment-cancelled');
  await p.context().close();

  // archive chip
  p = await openOrders(browser, fx.a, { path: '/archiv?patient_first_name=Anna&patient_last_name=Muster&patient_dob=1940-02-03' });
  await p.getByRole('group', { name: 'Gewählter Patient' }).waitFor();
  await p.waitForLoadState('networkidle');
  await shot(p, 'a-archive-chip'); await p.context().close();

  // request detail at A with a seen change
  const r2 = await createAtA(fx, anna, { description: 'Verbandmaterial' });
  p = await openOrders(browser, fx.a, { path: '/anfrage/' + r2.id });
  await p.getByText('Noch keine Statusänderungen.').waitFor();
  await statusByB(fx, r2, 'in_progress');
  await p.getByTestId('changed-notice').waitFor({ timeout: 10000 });
  await shot(p, 'a-request-seen'); await p.context().close();

  // visit dialog: proposal arrives while open
  const visit2 = await ok(fx.a.call('POST', '/hausbesuche', { partner_id: fx.a.partnerId, patient_first_name: 'Clara', patient_last_name: 'Klein', patient_dob: '1945-06-15', grund: 'wundkontrolle', prioritaet: 'routine', zeitraum_typ: 'diese_woche' }), 'visit');
  const v2 = (await ok(fx.a.call('GET', `/hausbesuche/${visit2.id}`), 'g')).hausbesuch;
  p = await openOrders(browser, fx.a, { path: '/besuche' });
  await p.getByText('Klein, Clara').first().click();
  const vd = p.getByRole('dialog');
  await vd.getByText('Terminverlauf').waitFor();
  const vb2 = await eventually(async () => (await fx.b.call('GET', '/hausbesuche')).body.find((x) => x.remote_ref === v2.remote_ref));
  await ok(fx.b.call('POST', `/hausbesuche/${vb2.id}/termin-vorschlagen`, { termin: '2026-12-18T09:30:00.000Z' }), 'prop');
  await vd.getByTestId('changed-notice').waitFor({ timeout: 40000 });
  await shot(p, 'a-visit-seen'); await p.context().close();

  // moved screens: partners, organisation, settings, login
  for (const [path, name] of [['/partner', 'a-partners'], [`/partner/${fx.a.partnerId}`, 'a-partner-detail'], ['/organisation', 'a-organisation'], ['/einstellungen', 'a-settings'], ['/automationen', 'a-automations']]) {
    p = await openOrders(browser, fx.a, { path });
    await p.locator('main :is(h1,h2)').first().waitFor(); await p.waitForLoadState('networkidle');
    await p.setViewportSize({ width: 1280, height: 1200 });
    await shot(p, name); await p.context().close();
  }
  p = await openOrders(browser, fx.a, { path: '/', token: 'x-invalid' });
  await p.evaluate(() => localStorage.removeItem('token')); await p.reload();
  await p.getByText('Anmelden').first().waitFor(); await shot(p, 'a-login'); await p.context().close();
} finally {
  await env.stop();
}
