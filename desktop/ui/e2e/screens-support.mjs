// Care service A and practice B of two-orgs.mjs with rows on every screen,
// names as people have them among them (umlauts, "ß", "Ç", "Ø", an 88-letter
// surname, a right-to-left override), and every screen and dialog of both,
// each as a person opens it: the tests that read every screen share them.
import assert from 'node:assert/strict';
import { eventually } from './two-orgs.mjs';
import { atB, createAtA, ok, openOrders, statusByB } from './orders-support.mjs';

// 88 letters, no break in them.
export const LONG = 'Donaudampfschifffahrtsgesellschaftskapitänswitwenrentenversicherungsanstaltsdirektorenzi';
export const RLO = '\u202E';

// Shared with B in this order (every-screen.test.mjs holds their German order).
export const PEOPLE = [
  { first_name: 'Emil', last_name: 'Zöllner', dob: '1950-07-01' },
  { first_name: 'Olaf', last_name: 'Blümel', dob: '1943-10-31' },
  { first_name: 'Nils', last_name: 'Ørsted', dob: '1952-11-11' },
  { first_name: 'Ida', last_name: 'Bäcker', dob: '1941-03-05' },
  { first_name: 'Deniz', last_name: 'Çelik', dob: '1960-01-15' },
  { first_name: 'Ayşe', last_name: 'Öztürk', dob: '1958-04-30' },
  { first_name: 'Hans', last_name: 'Brückner', dob: '1944-09-09' },
  { first_name: 'Grete', last_name: 'Bäßler', dob: '1939-12-24' },
  { first_name: 'Erika', last_name: LONG, dob: '1936-02-29' },
  { first_name: `${RLO}Anna`, last_name: `Rück${RLO}wärts`, dob: '1947-05-06' },
];
export async function arrange(fx) {
  const patients = [];
  for (const p of PEOPLE) patients.push(await ok(fx.a.call('POST', '/patients', { ...p, assigned_partner_id: fx.a.partnerId }), 'POST /patients'));
  const erika = { ...PEOPLE[8], remote_ref: patients[8].remote_ref };
  // A prescription period with only its end, and a practice's comment with the long word.
  const followUp = await createAtA(fx, erika, { request_type: 'follow_up', verordnungsart: 'folge', duration_to: '2027-03-31', heilmittel_leistungen: '["wundversorgung"]' });
  await statusByB(fx, followUp, 'in_progress', `Bitte ${LONG}${LONG} beachten`);
  // The practice's own steps on another request: words of its audit log.
  const asked = await createAtA(fx, fx.patients[0], { description: 'Kompressionsstrümpfe' });
  await statusByB(fx, asked, 'info_requested', 'Welche Größe?');
  await statusByB(fx, asked, 'partially_approved');
  const followUpAtB = (await atB(fx, followUp.remoteRef)).id;
  // Finished and archived: the archive's row of the long name.
  const done = await createAtA(fx, erika, { description: 'Verbandmaterial' });
  await ok(fx.a.call('POST', `/requests/${done.id}/confirm-received`), 'confirm');
  await ok(fx.a.call('PUT', '/archive-settings', { archive_delay_hours: 0 }), 'archive settings');
  await ok(fx.a.call('POST', '/archive-now'), 'archive now');
  // A cart with a transport at a set hour, kept as a draft.
  const [anna] = fx.patients;
  const draft = await ok(
    fx.a.call('POST', '/drafts', {
      partner_id: fx.a.partnerId,
      content_json: JSON.stringify({
        patienten: [
          {
            patientId: anna.a, remoteRef: anna.remote_ref, firstName: anna.first_name, lastName: anna.last_name, dob: anna.dob,
            posten: [{ id: 't1', art: 'transport', beschreibung: 'Klinikum Nord', urgency: 'normal', transportZiel: 'krankenhaus', transportEinrichtung: 'Klinikum Nord', transportTermin: '2027-01-12T08:30', transportArt: 'sitzend' }],
          },
          { patientId: patients[3].id, remoteRef: patients[3].remote_ref, firstName: 'Ida', lastName: 'Bäcker', dob: '1941-03-05', posten: [] },
        ],
      }),
    }),
    'POST /drafts',
  );
  // A visit with a proposal of the practice in its history, an appointment,
  // a conversation and an automation, so every screen has rows.
  const visit = await ok(
    fx.a.call('POST', '/hausbesuche', {
      partner_id: fx.a.partnerId, patient_first_name: anna.first_name, patient_last_name: anna.last_name, patient_dob: anna.dob,
      grund: 'wundkontrolle', prioritaet: 'dringend', zeitraum_typ: 'zwischen', zeitraum_von: '2027-01-04', zeitraum_bis: '2027-01-08',
    }),
    'POST /hausbesuche',
  );
  const { remote_ref } = (await ok(fx.a.call('GET', `/hausbesuche/${visit.id}`), 'GET /hausbesuche/{id}')).hausbesuch;
  const there = await eventually(async () => (await fx.b.call('GET', '/hausbesuche')).body.find((v) => v.remote_ref === remote_ref), { what: 'the visit at B' });
  await ok(fx.b.call('POST', `/hausbesuche/${there.id}/termin-vorschlagen`, { termin: '2027-01-05T09:30:00.000Z' }), 'proposal at B');
  await eventually(async () => (await fx.a.call('GET', `/hausbesuche/${visit.id}`)).body.hausbesuch.status === 'termin_vorgeschlagen', { what: 'the proposal at A' });
  const start = new Date();
  start.setHours(10, 0, 0, 0);
  await ok(
    fx.a.call('POST', '/kalender/termine', {
      titel: `Fallbesprechung ${LONG}`, kategorie: 'besprechung', farbe: '#059669', start: start.toISOString(), ende: new Date(start.getTime() + 3_600_000).toISOString(),
    }),
    'POST /kalender/termine',
  );
  await ok(fx.a.call('POST', '/kommunikation/threads', { partner_id: fx.a.partnerId, titel: `Rückfrage zu ${LONG}`, text: `Bitte ${LONG} prüfen.` }), 'thread');
  await ok(
    fx.a.call('POST', '/automations', {
      patient_first_name: anna.first_name, patient_last_name: anna.last_name, patient_dob: anna.dob, patient_remote_ref: anna.remote_ref,
      partner_id: fx.a.partnerId, name: 'Monatliche Verbände', items_json: JSON.stringify([{ art: 'dressing_materials', beschreibung: 'Mullbinden' }]),
      intervall_tage: 30, sicherheitsmodus: 'freigabe_erforderlich',
    }),
    'POST /automations',
  );
  return { patients, followUp, followUpAtB, draft };
}

// Each screen, and each dialog by the button that opens it on that screen.
export const SCREENS = [
  { path: '/' },
  { path: '/anfragen' },
  { path: '/anfragen', open: [/weiter bearbeiten/] },
  { path: '/anfragen/neu' },
  { path: (seeded) => `/anfrage/${seeded.followUp.id}` },
  { path: '/archiv' },
  { path: '/automationen' },
  { path: '/automationen', open: ['Neue Automation'] },
  { path: '/besuche' },
  { path: '/besuche', open: ['Hausbesuch anfragen'] },
  { path: '/besuche', open: [{ text: 'Muster, Anna' }] },
  { path: '/kommunikation' },
  { path: '/kommunikation', open: [{ text: 'Rückfrage zu' }] },
  { path: '/kommunikation', open: ['Neue Nachricht'] },
  { path: '/kalender' },
  { path: '/kalender', open: ['Woche'] },
  { path: '/kalender', open: ['Agenda'] },
  { path: '/kalender', open: ['Neuer Termin'] },
  { path: '/kalender', open: [{ text: 'Fallbesprechung' }] },
  { path: '/versorgung' },
  { path: '/versorgung', open: ['Einzelpatient hinzufügen'] },
  { path: '/versorgung', open: ['WG anlegen'] },
  ...['Verlauf', 'Medikamentenplan', 'Aufnahme-Dokumente', 'Zuständigkeit', 'Bearbeiten'].map((name) => ({
    path: '/versorgung',
    open: [{ group: 'WG Sonnenhof' }, new RegExp(`^${name}: `)],
  })),
  { path: '/partner' },
  { path: '/partner', open: ['Partner hinzufügen'] },
  { path: (seeded, fx) => `/partner/${fx.a.partnerId}` },
  { path: '/organisation' },
  { path: '/einstellungen' },
  { path: '/einstellungen', open: ['Audit-Protokoll anzeigen'] },
  // The practice's side: its dashboard, a request it received, its audit log.
  { org: 'b', path: '/' },
  { org: 'b', path: (seeded) => `/anfrage/${seeded.followUpAtB}` },
  { org: 'b', path: '/einstellungen', open: ['Audit-Protokoll anzeigen'] },
];

async function openStep(page, step, fx) {
  if (typeof step === 'string' || step instanceof RegExp) return page.getByRole('button', { name: step, exact: typeof step === 'string' }).first().click();
  if (step.text) return page.getByText(step.text).first().click();
  // A patient group and its first practice, so the patients' cards are shown.
  const panel = page.getByTestId('care-group').filter({ has: page.getByText(step.group, { exact: true }) }).first();
  await panel.getByRole('button', { name: step.group }).first().click();
  await panel.getByRole('button', { name: fx.b.name }).click();
}

// A screen of SCREENS opened at its org, its dialog open, all loaded; and its
// name for a message ("/versorgung › WG Sonnenhof › /^Verlauf: /").
export async function openScreen(browser, fx, seeded, screen) {
  const path = typeof screen.path === 'function' ? screen.path(seeded, fx) : screen.path;
  const page = await openOrders(browser, fx[screen.org ?? 'a'], { path });
  await page.locator('main :is(h1, h2)').first().waitFor({ timeout: 10_000 }).catch(() => assert.fail(`${path}: no heading`));
  for (const step of screen.open ?? []) await openStep(page, step, fx);
  // Until every loading text has given way to data.
  await eventually(async () => (await page.getByText(/Wird geladen|werden geladen/).count()) === 0, { what: `${path} loaded` });
  await page.waitForLoadState('networkidle');
  const where = `${screen.org === 'b' ? 'B ' : ''}${path}${(screen.open ?? []).map((s) => ` › ${s.text ?? s.group ?? s}`).join('')}`;
  return { page, where };
}
