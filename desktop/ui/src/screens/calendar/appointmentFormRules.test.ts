// @vitest-environment node
// Berlin time whatever zone runs it (ui_vitest_zones runs it under several).
import { describe, expect, it } from 'vitest';
import { atWallClock } from '../../lib/berlinTime';
import { addDays, parseDayKey } from '../../lib/calendar';
import { createBody, ENDE_MISSING, fieldTimes, formOf, newForm, saveMissing, START_MISSING, TITLE_MISSING, withAllDay } from './appointmentFormRules';
import { byDay, DEFAULT_CALENDAR_FILTER, shownEvents } from './calendarView';
import { termin } from './testAppointment';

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
    expect(saveMissing({ ...newForm(atWallClock(2025, 2, 5, 9)), titel: 'Runde', ...over }, isNew)).toBe(want);
  });

  it.each([
    [true, '2025-03-05T14:30', '2025-03-05'],
    [false, '2025-03-05', '2025-03-05T09:00'],
  ])('switching all-day to %s turns %s into %s', (on, start, want) => {
    expect(withAllDay({ ...newForm(atWallClock(2025, 2, 5, 9)), ganztaegig: !on, start }, on).start).toBe(want);
  });

  // An all-day start is midnight UTC of the chosen day; the calendar shows it
  // on that day in Berlin, in winter and in summer, and opens it with that day.
  it.each([
    ['2026-12-22', '2026-12-22T00:00:00.000Z'],
    ['2027-07-01', '2027-07-01T00:00:00.000Z'],
    ['2027-03-28', '2027-03-28T00:00:00.000Z'],
  ])('an all-day appointment on %s starts at %s and shows on its day', (day, want) => {
    const form = { ...newForm(atWallClock(2026, 11, 14, 9)), titel: 'Teamtag', ganztaegig: true, start: day };
    const body = createBody(form);
    expect([body.start, body.ende]).toEqual([want, want]);
    const stored = termin({ ganztaegig: true, start: body.start, ende: body.ende });
    const von = parseDayKey(day)!;
    const bis = addDays(von, 1);
    expect([...byDay(shownEvents([stored], [], [], von, bis, DEFAULT_CALENDAR_FILTER)).keys()]).toEqual([day]);
    expect(formOf(stored).start).toBe(day);
  });

  it('sends "Wiederholung bis" as the end of the chosen local day and a share only with a practice', () => {
    const form = { ...newForm(atWallClock(2025, 2, 1, 9)), titel: ' Runde ', ende: '2025-03-01T10:00', wiederholungTyp: 'taeglich', wiederholungBis: '2025-03-05', patientVorname: 'Anna' };
    expect(createBody(form)).toEqual({
      titel: 'Runde', kategorie: 'besprechung', farbe: '#2563eb', ganztaegig: false, start: '2025-03-01T08:00:00.000Z',
      ende: '2025-03-01T09:00:00.000Z', wiederholung_typ: 'taeglich', wiederholung_bis: '2025-03-05T22:59:59.999Z',
    });
    expect(createBody({ ...form, partnerId: 'p' })).toMatchObject({ partner_id: 'p', patient_first_name: 'Anna' });
  });
});
