// What the calendar shows: the events of a range after the filters, grouped
// by the local day of their start, and the views' subtitles. Every date step
// is the calendar module's.
import type { KalenderTerminReply } from '../../api/types';
import { addDays, dayKey, parseMoment } from '../../lib/calendar';
import {
  appointmentEvents,
  deadlineEvents,
  homeVisitEvents,
  type CalendarEvent,
  type CalendarHomeVisit,
  type CalendarView,
  type DeadlineStatus,
} from '../../lib/calendarEvents';
import { dateLabel, dayMonthLabel, formatTime, fullDayLabel, monthYearLabel, weekdayDateLabel } from '../../lib/format';

export const ALL = 'alle';

export interface CalendarFilter {
  kategorie: string;
  partnerId: string;
  search: string;
}

export const DEFAULT_CALENDAR_FILTER: CalendarFilter = { kategorie: ALL, partnerId: ALL, search: '' };

export function shownEvents(
  appointments: readonly KalenderTerminReply[],
  visits: readonly CalendarHomeVisit[],
  deadlines: readonly DeadlineStatus[],
  von: Date,
  bis: Date,
  filter: CalendarFilter,
): CalendarEvent[] {
  const needle = filter.search.trim().toLowerCase();
  const all: CalendarEvent[] = [
    ...appointmentEvents(appointments, von, bis),
    ...homeVisitEvents(visits, von, bis),
    ...deadlineEvents(deadlines, von, bis),
  ];
  return all
    .filter((e) => filter.kategorie === ALL || e.kategorie === filter.kategorie)
    .filter((e) => filter.partnerId === ALL || (e.quelle === 'termin' && e.termin?.partner_id === filter.partnerId))
    .filter((e) => !needle || [e.titel, e.patient ?? '', e.ort ?? ''].join(' ').toLowerCase().includes(needle))
    .sort((a, b) => a.start.localeCompare(b.start));
}

// An event belongs to the local day of its start only.
export function byDay(events: readonly CalendarEvent[]): Map<string, CalendarEvent[]> {
  const days = new Map<string, CalendarEvent[]>();
  for (const e of events) {
    const start = parseMoment(e.start);
    if (!start) continue;
    const key = dayKey(start);
    days.set(key, [...(days.get(key) ?? []), e]);
  }
  return days;
}

export function viewSubtitle(view: CalendarView, anchor: Date, von: Date, bis: Date): string {
  switch (view) {
    case 'monat':
      return monthYearLabel(anchor);
    case 'woche':
      return `${dayMonthLabel(von)} – ${dateLabel(addDays(bis, -1))}`;
    case 'tag':
      return weekdayDateLabel(anchor);
    case 'agenda':
      return `Nächste 30 Tage ab ${dateLabel(anchor)}`;
  }
}

// A day of the month and week grids as a screen reader names it, where the
// screen shows its number and its entries: "Freitag, 18. Dezember 2026, 2 Termine".
export function dayCellName(day: Date, entries: number): string {
  const count = entries === 0 ? 'keine Termine' : entries === 1 ? '1 Termin' : `${entries} Termine`;
  return `${fullDayLabel(day)}, ${count}`;
}

// An entry of those grids with its day, the shown time and title after it:
// "Freitag, 18. Dezember 2026, 10:00 Teambesprechung".
export function eventChipName(event: Pick<CalendarEvent, 'titel' | 'start' | 'ganztaegig'>, day: Date): string {
  return `${fullDayLabel(day)}, ${event.ganztaegig ? 'ganztägig, ' : `${formatTime(event.start)} `}${event.titel}`;
}
