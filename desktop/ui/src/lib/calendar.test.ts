// @vitest-environment node
// Berlin time whatever zone runs it (ui_vitest_zones runs it under several),
// where 2025's clocks go forward on 30 March and back on 26 October.
import { describe, expect, it } from 'vitest';
import type { KalenderKategorie } from '../api/types';
import { atWallClock } from './berlinTime';
import { endOfDayIso, quarterStartDate, toLocalInputValue, weekStart } from './calendar';
import {
  appointmentColor,
  appointmentEvents,
  deadlineEvents,
  expandOccurrences,
  homeVisitEvents,
  shiftAnchor,
  viewRange,
  type CalendarAppointment,
} from './calendarEvents';

const local = (y: number, m: number, d: number, h = 0, min = 0) => atWallClock(y, m - 1, d, h, min);
const HOUR = 3_600_000;

function series(start: Date, hours: number, rule: CalendarAppointment['wiederholung_typ'], bis?: string): CalendarAppointment {
  return {
    id: '7',
    titel: 'Übergabe',
    start: start.toISOString(),
    ende: new Date(start.getTime() + hours * HOUR).toISOString(),
    ganztaegig: false,
    farbe: '#2563eb',
    kategorie: 'besprechung',
    status: 'bestaetigt',
    wiederholung_typ: rule,
    wiederholung_bis: bis ?? null,
  };
}

// Each occurrence as its local "YYYY-MM-DDTHH:mm".
const localStarts = (a: CalendarAppointment, von: Date, bis: Date) => expandOccurrences(a, von, bis).map((o) => toLocalInputValue(o.start));

it('reads the calendar in Berlin time, whatever zone the machine runs in', () => {
  expect(local(2025, 1, 1).toISOString()).toBe('2024-12-31T23:00:00.000Z');
  expect(local(2025, 7, 1).toISOString()).toBe('2025-06-30T22:00:00.000Z');
});

describe('days are calendar steps', () => {
  it('the week of 24 March 2025 ends at 31 March 00:00 local, 167 hours later', () => {
    const { von, bis } = viewRange('woche', local(2025, 3, 26, 15));
    expect(von).toEqual(local(2025, 3, 24));
    expect(bis).toEqual(local(2025, 3, 31));
    expect((bis.getTime() - von.getTime()) / HOUR).toBe(167);
    expect(viewRange('woche', local(2025, 10, 27)).von).toEqual(local(2025, 10, 27));
    expect(weekStart(local(2025, 10, 26, 23))).toEqual(local(2025, 10, 20));
  });

  it.each([
    ['monat', '15 March 2025', local(2025, 3, 15), local(2025, 2, 24), local(2025, 4, 7)],
    ['tag', '30 March 2025', local(2025, 3, 30, 12), local(2025, 3, 30), local(2025, 3, 31)],
    ['agenda', '1 October 2025', local(2025, 10, 1), local(2025, 10, 1), local(2025, 10, 31)],
  ] as const)('the %s view of %s', (view, _name, anchor, von, bis) => {
    expect(viewRange(view, anchor)).toEqual({ von, bis });
  });

  it('stepping the month view from 31 January lands in February', () => {
    const feb = shiftAnchor('monat', local(2025, 1, 31), 1);
    expect(feb).toEqual(local(2025, 2, 28));
    expect(viewRange('monat', feb).von).toEqual(local(2025, 1, 27));
    expect(shiftAnchor('tag', local(2025, 3, 30), -1)).toEqual(local(2025, 3, 29));
  });

  it.each([
    ['the March change', local(2025, 3, 27, 9), local(2025, 4, 1), ['2025-03-27T09:00', '2025-03-28T09:00', '2025-03-29T09:00', '2025-03-30T09:00', '2025-03-31T09:00']],
    ['the October change', local(2025, 10, 24, 9), local(2025, 10, 29), ['2025-10-24T09:00', '2025-10-25T09:00', '2025-10-26T09:00', '2025-10-27T09:00', '2025-10-28T09:00']],
  ])('a daily 09:00 series stays at 09:00 across %s', (_name, first, bis, starts) => {
    const a = series(first, 1, 'taeglich');
    expect(localStarts(a, first, bis)).toEqual(starts);
    const occurrences = expandOccurrences(a, first, bis);
    expect(occurrences.every((o) => new Date(o.ende).getTime() - new Date(o.start).getTime() === HOUR)).toBe(true);
  });

  it('a weekly series keeps its weekday and time across the change', () => {
    const a = series(local(2025, 3, 18, 7, 30), 0.5, 'woechentlich');
    expect(localStarts(a, local(2025, 3, 24), local(2025, 4, 7))).toEqual(['2025-03-25T07:30', '2025-04-01T07:30']);
  });
});

describe('expandOccurrences', () => {
  it('a daily series from Saturday 1 March 2025 gives seven events in the week of 3 March, numbered 0 to 6', () => {
    const a = series(local(2025, 3, 1, 9), 1, 'taeglich');
    const { von, bis } = viewRange('woche', local(2025, 3, 3));
    const events = appointmentEvents([a], von, bis);
    expect(events.map((e) => e.id)).toEqual([0, 1, 2, 3, 4, 5, 6].map((n) => `termin:7:${n}`));
    expect(events[0].start).toBe('2025-03-03T08:00:00.000Z');
    expect(events[0].ende).toBe('2025-03-03T09:00:00.000Z');
  });

  it('wiederholung_bis at midnight UTC of 5 March ends with the occurrence of 4 March', () => {
    const a = series(local(2025, 3, 1, 9), 1, 'taeglich', '2025-03-05T00:00:00.000Z');
    expect(localStarts(a, local(2025, 3, 3), local(2025, 3, 10)).at(-1)).toBe('2025-03-04T09:00');
  });

  it.each([
    ['730 steps old', 730],
    ['800 days old', 800],
    ['ten years old', 3653],
  ])('a daily series %s still shows in the week of today', (_name, age) => {
    const { von, bis } = viewRange('woche', local(2025, 6, 4));
    const a = series(local(2025, 6, 2 - age, 9), 1, 'taeglich');
    expect(localStarts(a, von, bis)).toEqual([2, 3, 4, 5, 6, 7, 8].map((d) => `2025-06-0${d}T09:00`));
  });

  it('the 730 steps are counted inside the range', () => {
    const a = series(local(2020, 1, 1, 9), 1, 'taeglich');
    const inRange = expandOccurrences(a, local(2023, 1, 1), local(2026, 1, 1));
    expect(inRange).toHaveLength(730);
    expect(toLocalInputValue(inRange[0].start)).toBe('2023-01-01T09:00');
  });

  it('an occurrence that began before the range and ends inside it is shown', () => {
    const a = series(local(2025, 3, 1, 23), 2, 'taeglich');
    expect(localStarts(a, local(2025, 3, 5), local(2025, 3, 6))).toEqual(['2025-03-04T23:00', '2025-03-05T23:00']);
  });

  it.each([
    ['a common year', 2025, ['2025-01-31', '2025-02-28', '2025-03-31', '2025-04-30', '2025-05-31']],
    ['a leap year', 2024, ['2024-01-31', '2024-02-29', '2024-03-31', '2024-04-30', '2024-05-31']],
  ])('a monthly series from 31 January keeps the 31st where the month has it, in %s', (_name, year, days) => {
    const a = series(local(year, 1, 31, 10), 1, 'monatlich');
    expect(localStarts(a, local(year, 1, 1), local(year, 6, 1))).toEqual(days.map((d) => `${d}T10:00`));
  });

  it('a monthly series found far into the range keeps the series day, not the one a short month left', () => {
    const a = series(local(2020, 1, 31, 10), 1, 'monatlich');
    expect(localStarts(a, local(2025, 2, 1), local(2025, 4, 1))).toEqual(['2025-02-28T10:00', '2025-03-31T10:00']);
  });

  it('a yearly series from 29 February takes 28 February in common years', () => {
    const a = series(local(2024, 2, 29, 8), 1, 'jaehrlich');
    expect(localStarts(a, local(2024, 1, 1), local(2029, 1, 1))).toEqual([
      '2024-02-29T08:00',
      '2025-02-28T08:00',
      '2026-02-28T08:00',
      '2027-02-28T08:00',
      '2028-02-29T08:00',
    ]);
  });

  it('a single appointment from 23:00 to 01:00 touches the next day; one without length at the range start is kept', () => {
    const late = { ...series(local(2025, 3, 3, 23), 2, 'keine') };
    expect(expandOccurrences(late, local(2025, 3, 4), local(2025, 3, 5))).toEqual([{ start: late.start, ende: late.ende }]);
    const instant = series(local(2025, 3, 4), 0, 'keine');
    expect(expandOccurrences(instant, local(2025, 3, 4), local(2025, 3, 5))).toHaveLength(1);
    expect(expandOccurrences(instant, local(2025, 3, 3), local(2025, 3, 4))).toHaveLength(0);
  });
});

describe('event builders', () => {
  it('leave out cancelled and rejected appointments and name the patient', () => {
    const base = series(local(2025, 3, 3, 9), 1, 'keine');
    const events = appointmentEvents(
      [
        { ...base, id: '1', status: 'storniert' },
        { ...base, id: '2', status: 'abgelehnt' },
        { ...base, id: '3', status: 'vorgeschlagen', patient_last_name: 'Meier', patient_first_name: null },
      ],
      local(2025, 3, 3),
      local(2025, 3, 4),
    );
    expect(events.map((e) => [e.id, e.patient])).toEqual([['termin:3:0', 'Meier']]);
  });

  it('a home visit confirmed for 10:00 lasts until 10:30', () => {
    const start = local(2025, 3, 3, 10).toISOString();
    const visits = [
      { id: '4', status: 'bestaetigt', bestaetigter_termin: start, patient_last_name: 'Meier', patient_first_name: 'Erna' },
      { id: '5', status: 'storniert', bestaetigter_termin: start, patient_last_name: 'Alt', patient_first_name: 'Otto' },
    ] as const;
    expect(homeVisitEvents(visits, local(2025, 3, 3), local(2025, 3, 4))).toMatchObject([
      { id: 'hausbesuch:4', titel: 'Hausbesuch: Meier, Erna', start, ende: local(2025, 3, 3, 10, 30).toISOString(), patient: 'Meier, Erna' },
    ]);
  });

  it('deadline days are calendar days before the quarter end; a warning on the cutoff day is one event', () => {
    const von = local(2025, 3, 1);
    const bis = local(2025, 4, 1);
    const two = deadlineEvents([{ quarter_end_date: '2025-03-31', annahmeschluss_tage_vorher: 3, vorwarnung_tage_vorher: 10, partner_name: 'Praxis Weber' }], von, bis);
    expect(two.map((e) => [e.id, e.titel, toLocalInputValue(e.start)])).toEqual([
      ['frist:annahmeschluss:2025-03-31:Praxis Weber', 'Annahmeschluss Quartalsende (Praxis Weber)', '2025-03-28T00:00'],
      ['frist:vorwarnung:2025-03-31:Praxis Weber', 'Vorwarnung: Annahmeschluss naht (Praxis Weber)', '2025-03-21T00:00'],
    ]);
    const one = deadlineEvents([{ quarter_end_date: '2025-03-31', annahmeschluss_tage_vorher: 5, vorwarnung_tage_vorher: 5, partner_name: '' }], von, bis);
    expect(one.map((e) => e.id)).toEqual(['frist:annahmeschluss:2025-03-31']);
  });
});

describe('quarterStartDate', () => {
  it.each([
    ['15 May 2026, 00:30', local(2026, 5, 15, 0, 30), '2026-04-01'],
    ['1 April 2026, 00:05', local(2026, 4, 1, 0, 5), '2026-04-01'],
    ['31 March 2026, 23:59', local(2026, 3, 31, 23, 59), '2026-01-01'],
    ['31 December 2026, 12:00', local(2026, 12, 31, 12), '2026-10-01'],
  ])('on %s is %s, the local first day', (_name, now, day) => {
    expect(quarterStartDate(now)).toBe(day);
  });
});

describe('colours and the end of a chosen day', () => {
  it.each([
    ['#0d9488', 'allgemein', '#0d9488'],
    ['#ABCDEF', 'besprechung', '#ABCDEF'],
    ['red', 'besprechung', '#2563eb'],
    ['#12345', 'frist', '#dc2626'],
    ['#1234567', 'sonstiges', '#7c3aed'],
    ['#123456;background:url(x)', 'sonstiges', '#7c3aed'],
    ['', 'unbekannt', '#64748b'],
  ])('farbe %j of a %s appointment gives %s', (farbe, kategorie, want) => {
    expect(appointmentColor({ farbe, kategorie: kategorie as KalenderKategorie })).toBe(want);
  });

  it.each([
    // Winter and summer time in Berlin, and the day of the March change.
    ['2025-03-05', '2025-03-05T22:59:59.999Z'],
    ['2025-07-10', '2025-07-10T21:59:59.999Z'],
    ['2025-03-30', '2025-03-30T21:59:59.999Z'],
    ['kein Datum', null],
  ])('Wiederholung bis %s is sent as %s', (key, want) => {
    expect(endOfDayIso(key)).toBe(want);
  });

  it('a daily series until a chosen day keeps that day at 09:00', () => {
    const daily = series(local(2025, 3, 1, 9), 1, 'taeglich', endOfDayIso('2025-03-05')!);
    expect(localStarts(daily, local(2025, 3, 3), local(2025, 3, 10))).toEqual(['2025-03-03T09:00', '2025-03-04T09:00', '2025-03-05T09:00']);
  });
});
