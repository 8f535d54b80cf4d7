// The calendar's range, its four sources (loaded together whenever the range
// changes; a failure keeps the previous range's data) and the filters.
import { useMemo, useState } from 'react';
import { deadlineApi, hausbesucheApi, kalenderApi, partnerList } from '../../api';
import { useResource } from '../../hooks/useResource';
import { startOfDay } from '../../lib/calendar';
import { shiftAnchor, viewRange, type CalendarView } from '../../lib/calendarEvents';
import { byDay, DEFAULT_CALENDAR_FILTER, shownEvents, viewSubtitle, type CalendarFilter } from './calendarView';

export function useCalendar() {
  const [view, setView] = useState<CalendarView>('monat');
  const [anchor, setAnchor] = useState(() => startOfDay(new Date()));
  const [filter, setFilter] = useState<CalendarFilter>(DEFAULT_CALENDAR_FILTER);
  const { von, bis } = useMemo(() => viewRange(view, anchor), [view, anchor]);
  const range = [von.toISOString(), bis.toISOString()] as const;

  const sources = useResource(
    async () => {
      const [appointments, visits, deadlines, practices] = await Promise.all([
        kalenderApi.list(range[0], range[1]),
        hausbesucheApi.list(),
        deadlineApi.listPartnerSettings(),
        partnerList.practices(),
      ]);
      return { appointments, visits, deadlines, practices };
    },
    range,
    { fallback: 'Kalender konnte nicht geladen werden.', fixedError: true },
  );
  const data = sources.data;

  const events = useMemo(
    () =>
      shownEvents(data?.appointments ?? [], data?.visits ?? [], data?.deadlines ?? [], von, bis, filter),
    [data, von, bis, filter],
  );

  return {
    view,
    setView,
    anchor,
    openDay: (day: Date) => {
      setView('tag');
      setAnchor(startOfDay(day));
    },
    back: () => setAnchor((a) => shiftAnchor(view, a, -1)),
    forward: () => setAnchor((a) => shiftAnchor(view, a, 1)),
    today: () => setAnchor(startOfDay(new Date())),
    von,
    bis,
    subtitle: viewSubtitle(view, anchor, von, bis),
    filter,
    setFilter,
    practices: data?.practices ?? [],
    days: useMemo(() => byDay(events), [events]),
    loading: sources.loading && !data?.appointments.length,
    // The range's load, for what the screen says of it.
    list: sources,
    // After a change in the dialog only the appointments; a failure is ignored.
    reloadAppointments: () => {
      kalenderApi.list(range[0], range[1]).then(
        (appointments) => sources.setData((d) => (d ? { ...d, appointments } : d)),
        () => undefined,
      );
    },
  };
}
