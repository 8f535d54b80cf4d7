// @vitest-environment node
// Runs in Europe/Berlin (ui_vitest sets TZ).
import { describe, expect, it } from 'vitest';
import type { KalenderTerminReply } from '../../api/types';
import {
  appointmentChange,
  byDay,
  createBody,
  DEFAULT_CALENDAR_FILTER,
  ENDE_MISSING,
  fieldTimes,
  formOf,
  newForm,
  proposalState,
  saveMissing,
  shownEvents,
  START_MISSING,
  TITLE_MISSING,
  withAllDay,
} from './calendarRules';

function termin(over: Partial<KalenderTerminReply>): KalenderTerminReply {
  return {
    id: '1', remote_ref: 'r', partner_id: null, titel: 'Übergabe', beschreibung: null, kategorie: 'besprechung', farbe: '#2563eb',
    ganztaegig: false, start: '2025-03-05T08:00:00.000Z', ende: '2025-03-05T09:00:00.000Z', ort: null, patient_first_name: null,
    patient_last_name: null, patient_dob: null, teilnehmer: null, wiederholung_typ: 'keine', wiederholung_bis: null, status: 'bestaetigt',
    vorgeschlagen_von: null, vorgeschlagener_start: null, vorgeschlagener_ende: null, ablehnungsgrund: null, ersteller_rolle: 'pflegedienst',
    created_at: '', updated_at: '', ...over,
  };
}

describe('the appointment form', () => {
  it('opens an all-day appointment with its date, so it can be saved', () => {
    const form = formOf(termin({ ganztaegig: true, start: '2025-03-04T23:00:00.000Z', ende: '2025-03-04T23:00:00.000Z' }));
    expect(form.start).toBe('2025-03-05');
    expect(saveMissing(form, false)).toBeNull();
  });

  // Editing shows the stored times fixed, whatever the all-day box says, and
  // needs only a title; a new appointment needs its times.
  it.each([
    [true, { start: '2025-03-05', ende: '2025-03-05' }],
    [false, { start: '2025-03-05T09:00', ende: '2025-03-05T10:00' }],
  ])('a stored appointment shown all-day %s has the times %j', (on, want) => {
    expect(fieldTimes(termin({}), on)).toEqual(want);
  });

  it.each([
    ['a new one with both times can be saved', true, { ende: '2025-03-05T10:00' }, null],
    ['a new one without Ende cannot, and says so', true, {}, ENDE_MISSING],
    ['a new all-day one needs no Ende', true, { ganztaegig: true, start: '2025-03-05' }, null],
    ['a new one without a readable Start names the Start', true, { start: '', ende: '2025-03-05T10:00' }, START_MISSING],
    ['a title missing is named first', true, { titel: '', start: '' }, TITLE_MISSING],
    ['an edited one without Ende can', false, {}, null],
    ['an edited one without a title cannot', false, { titel: ' ' }, TITLE_MISSING],
  ])('%s', (_, isNew, over, want) => {
    expect(saveMissing({ ...newForm(new Date(2025, 2, 5, 9)), titel: 'Runde', ...over }, isNew)).toBe(want);
  });

  it.each([
    [true, '2025-03-05T14:30', '2025-03-05'],
    [false, '2025-03-05', '2025-03-05T09:00'],
  ])('switching all-day to %s turns %s into %s', (on, start, want) => {
    expect(withAllDay({ ...newForm(new Date(2025, 2, 5, 9)), ganztaegig: !on, start }, on).start).toBe(want);
  });

  // An all-day start is midnight UTC of the chosen day; the calendar shows it
  // on that day in Berlin, in winter and in summer, and opens it with that day.
  it.each([
    ['2026-12-22', '2026-12-22T00:00:00.000Z'],
    ['2027-07-01', '2027-07-01T00:00:00.000Z'],
    ['2027-03-28', '2027-03-28T00:00:00.000Z'],
  ])('an all-day appointment on %s starts at %s and shows on its day', (day, want) => {
    const form = { ...newForm(new Date(2026, 11, 14, 9)), titel: 'Teamtag', ganztaegig: true, start: day };
    const body = createBody(form);
    expect([body.start, body.ende]).toEqual([want, want]);
    const stored = termin({ ganztaegig: true, start: body.start, ende: body.ende });
    const von = new Date(`${day}T00:00`);
    const bis = new Date(von.getFullYear(), von.getMonth(), von.getDate() + 1);
    expect([...byDay(shownEvents([stored], [], [], von, bis, DEFAULT_CALENDAR_FILTER)).keys()]).toEqual([day]);
    expect(formOf(stored).start).toBe(day);
  });

  it('sends "Wiederholung bis" as the end of the chosen local day and a share only with a practice', () => {
    const form = { ...newForm(new Date(2025, 2, 1, 9)), titel: ' Runde ', ende: '2025-03-01T10:00', wiederholungTyp: 'taeglich', wiederholungBis: '2025-03-05', patientVorname: 'Anna' };
    expect(createBody(form)).toEqual({
      titel: 'Runde', kategorie: 'besprechung', farbe: '#2563eb', ganztaegig: false, start: '2025-03-01T08:00:00.000Z',
      ende: '2025-03-01T09:00:00.000Z', wiederholung_typ: 'taeglich', wiederholung_bis: '2025-03-05T22:59:59.999Z',
    });
    expect(createBody({ ...form, partnerId: 'p' })).toMatchObject({ partner_id: 'p', patient_first_name: 'Anna' });
  });
});

describe('shown events', () => {
  const von = new Date(2025, 2, 3);
  const bis = new Date(2025, 2, 10);
  const visits = [{ id: 'v', status: 'bestaetigt', bestaetigter_termin: '2025-03-05T09:00:00.000Z', patient_first_name: 'Anna', patient_last_name: 'Muster' }] as const;
  const deadlines = [{ quarter_end_date: '2025-03-31', annahmeschluss_tage_vorher: 25, vorwarnung_tage_vorher: 25, partner_name: 'Praxis Weiß' }];
  const list = [termin({ id: 'a', partner_id: 'p' }), termin({ id: 'b', status: 'storniert' }), termin({ id: 'c', start: '2025-03-05T22:00:00.000Z', ende: '2025-03-06T00:00:00.000Z' })];

  it.each([
    [DEFAULT_CALENDAR_FILTER, ['termin:a:0', 'hausbesuch:v', 'frist:annahmeschluss:2025-03-31:Praxis Weiß', 'termin:c:0']],
    [{ ...DEFAULT_CALENDAR_FILTER, partnerId: 'p' }, ['termin:a:0']],
    [{ ...DEFAULT_CALENDAR_FILTER, kategorie: 'frist' }, ['frist:annahmeschluss:2025-03-31:Praxis Weiß']],
    [{ ...DEFAULT_CALENDAR_FILTER, search: 'MUSTER' }, ['hausbesuch:v']],
  ])('%j', (filter, want) => {
    const events = shownEvents(list, visits, deadlines, von, bis, filter);
    expect(new Set(events.map((e) => e.id))).toEqual(new Set(want));
  });

  it('puts an event that runs past midnight on its start day only', () => {
    const days = byDay(shownEvents([termin({ id: 'n', start: '2025-03-05T22:00:00.000Z', ende: '2025-03-06T00:00:00.000Z' })], [], [], von, bis, DEFAULT_CALENDAR_FILTER));
    expect([...days.keys()]).toEqual(['2025-03-05']);
  });

  it.each([
    [{ status: 'vorgeschlagen', vorgeschlagen_von: 'praxis' }, 'entscheiden'],
    [{ status: 'vorgeschlagen', vorgeschlagen_von: 'pflegedienst' }, 'warten'],
    [{ status: 'bestaetigt', vorgeschlagen_von: 'praxis' }, 'keiner'],
  ] as const)('proposal state of %j is %s', (a, want) => {
    expect(proposalState(a)).toBe(want);
  });
});

describe('a change seen in an open dialog', () => {
  const at = '2026-12-17T09:30:00.000Z';
  it.each([
    ['cancelled by the practice', { status: 'storniert' }, 'der Praxis', 'Inzwischen geändert von der Praxis: jetzt „Storniert“ (17.12.2026, 10:30).'],
    ['a new proposal of the practice, the trail silent', { status: 'vorgeschlagen', vorgeschlagen_von: 'praxis' }, null, 'Inzwischen geändert von der Praxis: jetzt „Terminvorschlag“ (17.12.2026, 10:30).'],
    ['a colleague edited the title', { titel: 'Neu' }, 'pflege@x.de', 'Inzwischen geändert von pflege@x.de (17.12.2026, 10:30).'],
  ] as const)('%s', (_what, change, by, text) => {
    const before = termin({ partner_id: 'p1', updated_at: '2026-12-17T09:00:00.000Z' });
    expect(appointmentChange(before, termin({ partner_id: 'p1', ...change, updated_at: at }), by)).toBe(text);
  });
});
