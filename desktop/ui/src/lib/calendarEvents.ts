// The calendar screen's views and what it shows in them: appointments with
// their series, confirmed home visits and the order deadlines of partners, as
// events in the organisation's calendar. Every date step is the calendar module's.
import type { HausbesuchReply, KalenderTerminReply, PartnerDeadlineStatus } from '../api/types';
import { addDays, addMonths, calendarDaysBetween, dayKey, monthOf, parseDayKey, parseMoment, startOfDay, startOfMonth, weekStart, yearOf } from './calendar';
import { isolated, patientNameParts, plainText, type TextPart } from './textParts';

export type CalendarView = 'monat' | 'woche' | 'tag' | 'agenda';

// The range a view shows around its anchor, in the organisation's calendar: von inclusive,
// bis exclusive.
export function viewRange(view: CalendarView, anchor: Date): { von: Date; bis: Date } {
  const day = startOfDay(anchor);
  switch (view) {
    case 'monat': {
      const von = weekStart(startOfMonth(day));
      return { von, bis: addDays(von, 42) };
    }
    case 'woche': {
      const von = weekStart(day);
      return { von, bis: addDays(von, 7) };
    }
    case 'tag':
      return { von: day, bis: addDays(day, 1) };
    case 'agenda':
      return { von: day, bis: addDays(day, 30) };
  }
}

// Back (-1) or forward (+1) by one view's length.
export function shiftAnchor(view: CalendarView, anchor: Date, direction: 1 | -1): Date {
  switch (view) {
    case 'monat':
      return addMonths(anchor, direction);
    case 'woche':
      return addDays(anchor, 7 * direction);
    case 'tag':
      return addDays(anchor, direction);
    case 'agenda':
      return addDays(anchor, 30 * direction);
  }
}

// --- appointments, visits and deadlines as events ----------------------------

export const APPOINTMENT_CATEGORY_COLORS: Record<string, string> = {
  allgemein: '#64748b',
  besprechung: '#2563eb',
  hausbesuch: '#0891b2',
  frist: '#dc2626',
  sonstiges: '#7c3aed',
  versichertenkarten: '#0d9488',
};

export const APPOINTMENT_COLOR_PALETTE = ['#2563eb', '#059669', '#d97706', '#dc2626', '#7c3aed', '#db2777', '#0891b2', '#64748b'];

// What the builders read of the server's records; a test's record need not
// carry the rest.
export type CalendarAppointment = Pick<
  KalenderTerminReply,
  'id' | 'titel' | 'start' | 'ende' | 'ganztaegig' | 'farbe' | 'kategorie' | 'status' | 'wiederholung_typ' | 'wiederholung_bis'
> &
  Partial<Pick<KalenderTerminReply, 'patient_first_name' | 'patient_last_name' | 'ort'>>;

export interface CalendarEvent<A extends CalendarAppointment = KalenderTerminReply> {
  id: string;
  quelle: 'termin' | 'hausbesuch' | 'frist';
  titel: string;
  // The title as shown, its names and texts of users and partners isolated.
  titelParts: TextPart[];
  start: string;
  ende: string;
  ganztaegig: boolean;
  farbe: string;
  kategorie: string;
  status?: string;
  termin?: A;
  patient?: string;
  patientParts?: TextPart[];
  ort?: string | null;
}

export interface Occurrence {
  start: string;
  ende: string;
}

// A series never yields more than this many occurrences inside one range.
export const MAX_OCCURRENCES = 730;

// The n-th date of a series from its first: whole calendar days, weeks,
// months or years later, at the same wall-clock time; a month or year that
// lacks the series' day of month takes its last day.
function nthOccurrence(first: Date, rule: string, n: number): Date {
  switch (rule) {
    case 'taeglich':
      return addDays(first, n);
    case 'woechentlich':
      return addDays(first, 7 * n);
    case 'monatlich':
      return addMonths(first, n);
    default:
      return addMonths(first, 12 * n);
  }
}

// How many steps of the rule lie between the series' first date and `date`,
// rounded down; a guess that may be one step high or low.
function stepsUntil(first: Date, rule: string, date: Date): number {
  switch (rule) {
    case 'taeglich':
      return Math.floor(calendarDaysBetween(first, date));
    case 'woechentlich':
      return Math.floor(calendarDaysBetween(first, date) / 7);
    case 'monatlich':
      return (yearOf(date) - yearOf(first)) * 12 + monthOf(date) - monthOf(first);
    default:
      return yearOf(date) - yearOf(first);
  }
}

// The occurrences of one appointment that touch [von, bis): those that end
// after von, or start in the range (an appointment without length). A series
// runs until `wiederholung_bis` (inclusive) or the range's end; the steps
// before the range are passed over, not counted.
export function expandOccurrences(appointment: CalendarAppointment, von: Date, bis: Date): Occurrence[] {
  const s = parseMoment(appointment.start);
  const e = parseMoment(appointment.ende);
  if (!s || !e) return [];
  const touches = (start: number, end: number) => start < bis.getTime() && (end > von.getTime() || start >= von.getTime());
  const rule = appointment.wiederholung_typ || 'keine';
  if (rule === 'keine') {
    return touches(s.getTime(), e.getTime()) ? [{ start: appointment.start, ende: appointment.ende }] : [];
  }

  const duration = e.getTime() - s.getTime();
  const until = Math.min(bis.getTime() - 1, parseMoment(appointment.wiederholung_bis)?.getTime() ?? Infinity);
  // The first step that may still end inside the range: from a guess a
  // little early, step forward over those that end before von.
  let n = Math.max(0, stepsUntil(s, rule, new Date(von.getTime() - Math.max(duration, 0))) - 1);
  while (nthOccurrence(s, rule, n).getTime() + duration <= von.getTime() && nthOccurrence(s, rule, n).getTime() < von.getTime()) n++;

  const out: Occurrence[] = [];
  for (; out.length < MAX_OCCURRENCES; n++) {
    const cursor = nthOccurrence(s, rule, n);
    if (cursor.getTime() > until) break;
    if (touches(cursor.getTime(), cursor.getTime() + duration)) {
      out.push({ start: cursor.toISOString(), ende: new Date(cursor.getTime() + duration).toISOString() });
    }
  }
  return out;
}

// A colour comes from the partner too and ends up in a style attribute: only
// "#rrggbb" is taken, anything else gives the category's colour.
export function appointmentColor(a: Pick<CalendarAppointment, 'farbe' | 'kategorie'>): string {
  if (/^#[0-9a-fA-F]{6}$/.test(a.farbe ?? '')) return a.farbe;
  return APPOINTMENT_CATEGORY_COLORS[a.kategorie] ?? APPOINTMENT_CATEGORY_COLORS.allgemein;
}

// The patient of an event, when it has one, as text and as parts.
function patientOf(last?: string | null, first?: string | null): Pick<CalendarEvent, 'patient' | 'patientParts'> {
  const parts = patientNameParts(last, first);
  return parts.length > 0 ? { patient: plainText(parts), patientParts: parts } : {};
}

export function appointmentEvents<A extends CalendarAppointment>(appointments: readonly A[], von: Date, bis: Date): CalendarEvent<A>[] {
  const events: CalendarEvent<A>[] = [];
  for (const a of appointments) {
    if (a.status === 'storniert' || a.status === 'abgelehnt') continue;
    expandOccurrences(a, von, bis).forEach((o, n) =>
      events.push({
        id: `termin:${a.id}:${n}`,
        quelle: 'termin',
        titel: a.titel,
        titelParts: [isolated(a.titel)],
        start: o.start,
        ende: o.ende,
        ganztaegig: a.ganztaegig,
        farbe: appointmentColor(a),
        kategorie: a.kategorie,
        status: a.status,
        termin: a,
        ...patientOf(a.patient_last_name, a.patient_first_name),
        ort: a.ort,
      }),
    );
  }
  return events;
}

export type CalendarHomeVisit = Pick<HausbesuchReply, 'id' | 'status' | 'bestaetigter_termin' | 'patient_first_name' | 'patient_last_name'>;

export function homeVisitEvents(visits: readonly CalendarHomeVisit[], von: Date, bis: Date): CalendarEvent[] {
  const events: CalendarEvent[] = [];
  for (const v of visits) {
    if (v.status === 'abgelehnt' || v.status === 'storniert') continue;
    const start = parseMoment(v.bestaetigter_termin);
    if (!start || start < von || start >= bis) continue;
    const titelParts = ['Hausbesuch: ', ...patientNameParts(v.patient_last_name, v.patient_first_name)];
    events.push({
      id: `hausbesuch:${v.id}`,
      quelle: 'hausbesuch',
      titel: plainText(titelParts),
      titelParts,
      start: v.bestaetigter_termin!,
      ende: new Date(start.getTime() + 30 * 60_000).toISOString(),
      ganztaegig: false,
      farbe: APPOINTMENT_CATEGORY_COLORS.hausbesuch,
      kategorie: 'hausbesuch',
      ...patientOf(v.patient_last_name, v.patient_first_name),
    });
  }
  return events;
}

export type DeadlineStatus = Pick<
  PartnerDeadlineStatus,
  'quarter_end_date' | 'annahmeschluss_tage_vorher' | 'vorwarnung_tage_vorher' | 'partner_name'
>;

export function deadlineEvents(statuses: readonly DeadlineStatus[], von: Date, bis: Date): CalendarEvent[] {
  const events: CalendarEvent[] = [];
  for (const status of statuses) {
    const end = parseDayKey(status.quarter_end_date.slice(0, 10));
    if (!end) continue;
    const name = status.partner_name;
    const suffix: TextPart[] = name ? [' (', isolated(name), ')'] : [];
    const idSuffix = name ? `:${name}` : '';
    const cutoff = addDays(end, -status.annahmeschluss_tage_vorher);
    const warning = addDays(end, -status.vorwarnung_tage_vorher);
    const inRange = (d: Date) => d >= von && d < bis;
    const event = (kind: string, day: Date, titel: string, farbe: string): CalendarEvent => ({
      id: `frist:${kind}:${status.quarter_end_date}${idSuffix}`,
      quelle: 'frist',
      titel: plainText([titel, ...suffix]),
      titelParts: [titel, ...suffix],
      start: day.toISOString(),
      ende: day.toISOString(),
      ganztaegig: true,
      farbe,
      kategorie: 'frist',
    });
    if (inRange(cutoff)) events.push(event('annahmeschluss', cutoff, 'Annahmeschluss Quartalsende', '#dc2626'));
    if (inRange(warning) && dayKey(warning) !== dayKey(cutoff)) {
      events.push(event('vorwarnung', warning, 'Vorwarnung: Annahmeschluss naht', '#d97706'));
    }
  }
  return events;
}
