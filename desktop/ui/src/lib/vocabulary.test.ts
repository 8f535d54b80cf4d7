// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { atWallClock } from './berlinTime';
import { auditDetail, describeAuditEntry, isFeedEntry } from './audit';
import { uploadBody } from './bytes';
import { formatDate, formatDateTime, formatRelative, quarterLabel } from './format';
import * as labels from './labels';
import {
  AUDIT_ACTION_LABELS,
  labelOf,
  REQUEST_STATUS_LABELS,
  REQUEST_STATUS_TONES,
  REQUEST_TYPE_LABELS,
  toneOf,
  UNKNOWN_LABEL,
  VISIT_HISTORY_LABELS,
  VISIT_STATUS_LABELS,
} from './labels';
import { isInsuranceLocked, isOpenRequest, isOverdue, priorityBucket } from './requestRules';
import { generateStartPassword, isValidEmail, onlyCodeDigits } from './validation';

const NOW = Date.parse('2026-12-13T15:47:00Z');
const ago = (ms: number) => new Date(NOW - ms).toISOString();
const MIN = 60_000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;

describe('date formatters (Europe/Berlin)', () => {
  it.each([
    ['2026-12-13T14:47:00Z', '13.12.2026', '13.12.2026, 15:47'],
    ['2026-06-30T22:30:00Z', '01.07.2026', '01.07.2026, 00:30'],
    ['kein Datum', 'kein Datum', 'kein Datum'],
    ['', '', ''],
  ])('%s', (text, date, dateTime) => {
    expect(formatDate(text)).toBe(date);
    expect(formatDateTime(text)).toBe(dateTime);
  });

  it.each([
    [ago(30_000), 'gerade eben'],
    [new Date(NOW + 5 * MIN).toISOString(), 'gerade eben'],
    [ago(MIN), 'vor 1 Min.'],
    [ago(59 * MIN + 59_000), 'vor 59 Min.'],
    [ago(61 * MIN), 'vor 1 Std.'],
    [ago(23 * HOUR + 59 * MIN), 'vor 23 Std.'],
    [ago(DAY), 'vor 1 Tag'],
    [ago(2 * DAY), 'vor 2 Tagen'],
    [ago(6 * DAY), 'vor 6 Tagen'],
    [ago(7 * DAY), formatDate(ago(7 * DAY))],
    [ago(8 * DAY), '05.12.2026'],
    ['nie', 'nie'],
  ])('formatRelative(%s) = %s', (text, expected) => {
    expect(formatRelative(text, NOW)).toBe(expected);
  });

  it.each([
    [atWallClock(2026, 2, 31, 23, 59), 'Q1/2026'],
    [atWallClock(2026, 3, 1, 0, 0), 'Q2/2026'],
    [atWallClock(2026, 11, 31), 'Q4/2026'],
    [atWallClock(2027, 0, 1), 'Q1/2027'],
  ])('quarterLabel(%s) = %s', (date, expected) => {
    expect(quarterLabel(date)).toBe(expected);
  });
});

describe('request rules', () => {
  const base = { status: 'received', urgency: 'normal', updated_at: ago(HOUR) };

  it.each([
    [{ ...base, urgency: 'urgent' }, 'wartet'],
    [{ ...base, urgency: 'urgent', status: 'info_requested' }, 'dringend'],
    [{ ...base, urgency: 'urgent', status: 'info_requested', updated_at: ago(10 * DAY) }, 'dringend'],
    [{ ...base, status: 'info_requested', updated_at: ago(3 * DAY) }, 'bearbeiten'],
    [{ ...base, status: 'info_requested', updated_at: ago(3 * DAY + MIN) }, 'ueberfaellig'],
    [{ ...base, status: 'in_progress', updated_at: ago(30 * DAY) }, 'wartet'],
    [{ ...base, status: 'completed' }, 'wartet'],
  ])('priorityBucket %#', (request, bucket) => {
    expect(priorityBucket(request, NOW)).toBe(bucket);
  });

  it('overdue only after more than three whole days of waiting for information', () => {
    const request = { ...base, status: 'info_requested' };
    expect(isOverdue({ ...request, updated_at: ago(3 * DAY) }, NOW)).toBe(false);
    expect(isOverdue({ ...request, updated_at: ago(3 * DAY + MIN) }, NOW)).toBe(true);
    expect(isOverdue({ ...base, status: 'received', updated_at: ago(30 * DAY) }, NOW)).toBe(false);
  });

  it.each([
    ['received', true],
    ['in_progress', true],
    ['info_requested', true],
    ['partially_approved', false],
    ['issued', false],
    ['rejected', false],
    ['completed', false],
  ])('isOpenRequest(%s) = %s', (status, open) => {
    expect(isOpenRequest({ ...base, status })).toBe(open);
  });

  it.each([
    [{ versicherung_status: 'bestaetigt' }, false],
    [{ versicherung_status: 'angefordert' }, true],
    [{ versicherung_status: null }, true],
    [{ versicherung_status: 'abgelehnt', versicherung_override_grund: 'Notfall' }, false],
    [{ versicherung_status: 'abgelehnt', versicherung_override_grund: '' }, true],
  ])('isInsuranceLocked %#', (patient, locked) => {
    expect(isInsuranceLocked(patient)).toBe(locked);
  });
});

describe('labels', () => {
  // A word outside the table (a peer of another version may send one) reads
  // as a neutral German word, never as the stored text.
  it.each([
    [REQUEST_TYPE_LABELS, 'transport', 'Transportschein'],
    [REQUEST_STATUS_LABELS, 'partially_approved', 'Teilweise genehmigt'],
    [VISIT_STATUS_LABELS, 'in_pruefung', 'In Prüfung'],
    [VISIT_HISTORY_LABELS, 'termin_vorgeschlagen', 'Termin vorgeschlagen'],
    [VISIT_HISTORY_LABELS, 'in_pruefung', 'In Prüfung'],
    [VISIT_HISTORY_LABELS, 'durchgefuehrt', 'Durchgeführt'],
    [VISIT_HISTORY_LABELS, 'rueckfrage', 'Rückfrage'],
    [AUDIT_ACTION_LABELS, 'login_success', 'Anmeldung'],
    [AUDIT_ACTION_LABELS, 'request.create', 'Anfrage erstellt'],
    [AUDIT_ACTION_LABELS, 'backup.created', 'Sicherung erstellt'],
    [REQUEST_TYPE_LABELS, 'teleport', UNKNOWN_LABEL],
    [REQUEST_STATUS_LABELS, 'toString', UNKNOWN_LABEL],
    [REQUEST_STATUS_LABELS, 'Received', UNKNOWN_LABEL],
    [VISIT_HISTORY_LABELS, 'kommentar', UNKNOWN_LABEL],
    [AUDIT_ACTION_LABELS, 'login_locked', UNKNOWN_LABEL],
    [AUDIT_ACTION_LABELS, '', UNKNOWN_LABEL],
    [REQUEST_STATUS_LABELS, null, ''],
    [REQUEST_STATUS_LABELS, undefined, ''],
  ] as [Record<string, string>, string | null | undefined, string][])('labelOf(…, %j) = %j', (table, value, label) => {
    expect(labelOf(table, value)).toBe(label);
  });

  it.each([
    ['rejected', 'red'],
    ['received', 'blue'],
    ['archived', 'slate'],
    ['constructor', 'slate'],
  ])('toneOf(REQUEST_STATUS_TONES, %j) = %j', (status, tone) => {
    expect(toneOf(REQUEST_STATUS_TONES, status)).toBe(tone);
  });

  it('every label is a German text, not a stored word', () => {
    const tables = Object.entries(labels).filter(([name]) => name.endsWith('_LABELS'));
    expect(tables.length).toBeGreaterThan(20);
    for (const [name, table] of tables) {
      for (const [key, label] of Object.entries(table as Record<string, string>)) {
        expect(label, `${name}.${key}`).not.toMatch(/^[a-z]+([_.][a-z]+)+$/);
        expect(label, `${name}.${key}`).not.toBe('');
      }
    }
  });
});

describe('audit feed', () => {
  const names: Record<string, string> = { 'anna@x.de': 'Anna Schmidt' };
  const nameOf = (email: string) => names[email] ?? email;

  it.each([
    ['request.create', 'Müller', 'Anna Schmidt hat eine neue Anfrage angelegt — Müller'],
    ['request.create', '', 'Anna Schmidt hat eine neue Anfrage angelegt'],
    ['request.status_change', 'issued', 'Anna Schmidt hat den Status einer Anfrage geändert (Ausgestellt)'],
    ['request.status_change', 'partially_approved', 'Anna Schmidt hat den Status einer Anfrage geändert (Teilweise genehmigt)'],
    ['patient_responsibility.set', '-> pflege@x.de', 'Anna Schmidt hat eine Patienten-Zuständigkeit geändert — an pflege@x.de'],
    ['request.status_change', '', 'Anna Schmidt hat den Status einer Anfrage geändert'],
    ['request.confirm_received', 'x', 'Anna Schmidt hat den Eingang einer Anfrage bestätigt'],
    ['partner_assignment.remove', 'p1', 'Anna Schmidt hat eine Partner-Zuweisung entfernt (p1)'],
    ['partner.add_via_relay', 'Praxis Weber', 'Anna Schmidt hat einen neuen Partner hinzugefügt — Praxis Weber'],
    ['medication_plan.upload', 'plan.pdf', 'Anna Schmidt hat einen Medikamentenplan hochgeladen'],
    ['backup.created', 'x', 'Anna Schmidt: Sicherung erstellt'],
    ['login_success', '', 'Anna Schmidt: Anmeldung'],
    ['audit.unknown_to_this_version', '', 'Anna Schmidt: Unbekannt'],
  ])('%s with detail "%s"', (action, detail, text) => {
    expect(describeAuditEntry({ actor: 'anna@x.de', action, detail }, nameOf)).toBe(text);
  });

  // Stored words, moments and numbers of a detail read German wherever an
  // entry is shown (the feed, the request's audit card, the audit log).
  it.each([
    ['request.status_change', 'info_requested', 'Angaben angefordert'],
    ['request.status_change', 'in_progress', 'In Bearbeitung'],
    ['hausbesuch.termin_vorgeschlagen', '2026-12-17T09:30:00.000Z', '17.12.2026, 10:30'],
    ['patient_medication.status', 'abgesetzt', 'Abgesetzt'],
    ['versichertenkarten_regel.set', 'ab_erstem_werktag', 'Woche des ersten Werktags'],
    ['archive_settings.set', '48', 'nach 48 Stunden'],
    ['patients.dokumente_geprueft', '3', '3 Dokument(e)'],
    ['kalender.termin_vorgeschlagen', '2027-01-05', '05.01.2027'],
    ['hausbesuch.abgelehnt', 'Patient verzogen', 'Patient verzogen'],
    ['wg.upsert', 'WG Sonnenhof', 'WG Sonnenhof'],
  ])('%s with detail "%s" reads "%s"', (action, detail, text) => {
    expect(auditDetail({ action, detail })).toBe(text);
  });

  it('unknown actors keep their e-mail; only feed actions count', () => {
    expect(describeAuditEntry({ actor: 'b@y.de', action: 'wg.upsert', detail: '' }, nameOf)).toBe(
      'b@y.de hat eine Wohngemeinschaft angelegt oder bearbeitet',
    );
    expect(isFeedEntry({ actor: '', action: 'wg.upsert' })).toBe(true);
    expect(isFeedEntry({ actor: '', action: 'user.login' })).toBe(false);
  });
});

describe('input rules', () => {
  it.each([
    ['chef@pflege-nord.de', true],
    [' Chef@Pflege-Nord.DE ', true],
    ['a@b.c', true],
    ['a@b', false],
    ['@b.c', false],
    ['a@.c', false],
    ['a b@c.d', true],
    ['', false],
  ])('isValidEmail(%j) = %s', (text, valid) => {
    expect(isValidEmail(text)).toBe(valid);
  });

  it.each([
    ['12a3b4', '1234'],
    ['1234567', '123456'],
    ['12 34-56', '123456'],
    ['abc', ''],
  ])('code field keeps digits of %j', (typed, kept) => {
    expect(onlyCodeDigits(typed)).toBe(kept);
  });

  it('start passwords are at most 12 characters without +, / or =', () => {
    for (let i = 0; i < 200; i++) {
      const p = generateStartPassword();
      expect(p).toMatch(/^[A-Za-z0-9]{1,12}$/);
    }
    expect(new Set(Array.from({ length: 50 }, generateStartPassword)).size).toBe(50);
  });

  // Every byte value, and a file longer than one step of the text.
  const allBytes = Uint8Array.from({ length: 256 }, (_, i) => i);
  const longer = Uint8Array.from({ length: 1024 * 1024 + 3 }, (_, i) => (i * 7) % 251);
  it.each([
    { what: 'no file', fields: {}, bytes: new Uint8Array(), json: { file_hex: '' } },
    { what: 'two bytes', fields: { file_name: 'a.pdf' }, bytes: new Uint8Array([0x00, 0xab]), json: { file_name: 'a.pdf', file_hex: '00ab' } },
    {
      what: 'every byte value, after fields that need escapes',
      fields: { file_name: 'Brief "neu"\\.pdf', notiz: 'ä\n' },
      bytes: allBytes,
      json: { file_name: 'Brief "neu"\\.pdf', notiz: 'ä\n', file_hex: Buffer.from(allBytes).toString('hex') },
    },
    { what: 'more than one step', fields: { file_name: 'b.pdf' }, bytes: longer, json: { file_name: 'b.pdf', file_hex: Buffer.from(longer).toString('hex') } },
  ])('an upload body carries $what as lower-case hexadecimal text', async ({ fields, bytes, json }) => {
    const body = await uploadBody<{ file_name?: string; notiz?: string; file_hex: string }>(fields, bytes);
    expect(body.type).toBe('application/json');
    expect(JSON.parse(await body.text())).toEqual(json);
  });
});
