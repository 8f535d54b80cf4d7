// @vitest-environment node
// Berlin time whatever zone runs it (ui_vitest_zones runs it under several).
import { describe, expect, it } from 'vitest';
import { atWallClock } from '../../lib/berlinTime';
import { byDay, dayCellName, DEFAULT_CALENDAR_FILTER, eventChipName, shownEvents } from './calendarView';
import { termin } from './testAppointment';

describe('shown events', () => {
  const von = atWallClock(2025, 2, 3);
  const bis = atWallClock(2025, 2, 10);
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
});

describe('the grid names a day and an entry whole', () => {
  // 23:30 in Berlin, when zones east of it have the next day already.
  const late = { titel: 'Übergabe', start: '2026-12-18T22:30:00.000Z', ganztaegig: false };
  it.each([
    ['no entry', dayCellName(atWallClock(2026, 11, 18), 0), 'Freitag, 18. Dezember 2026, keine Termine'],
    ['one entry', dayCellName(atWallClock(2026, 2, 29), 1), 'Sonntag, 29. März 2026, 1 Termin'],
    ['two entries', dayCellName(atWallClock(2026, 11, 18), 2), 'Freitag, 18. Dezember 2026, 2 Termine'],
    ['a timed entry on the Berlin day', eventChipName(late, atWallClock(2026, 11, 18)), 'Freitag, 18. Dezember 2026, 23:30 Übergabe'],
    ['an all-day entry', eventChipName({ ...late, ganztaegig: true }, atWallClock(2026, 11, 24)), 'Donnerstag, 24. Dezember 2026, ganztägig, Übergabe'],
  ])('%s', (_, name, want) => {
    expect(name).toBe(want);
  });
});
