// @vitest-environment node
// Berlin time whatever zone runs it (ui_vitest_zones runs it under several).
import { describe, expect, it } from 'vitest';
import { atWallClock } from '../../lib/berlinTime';
import { byDay, DEFAULT_CALENDAR_FILTER, shownEvents } from './calendarView';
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
