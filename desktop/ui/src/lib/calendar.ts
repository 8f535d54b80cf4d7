// Calendar arithmetic in local calendar dates.
//
// A day is a step on the calendar, never 86,400,000 ms: adding a day keeps the
// wall-clock time across the clock changes (09:00 stays 09:00), and a week
// that holds a clock change is 167 or 169 hours long. Months keep their day of
// month where the month has it and take the month's last day otherwise.
//
// Dates travel as texts in two forms: a calendar date "YYYY-MM-DD" (`dayKey`,
// what date fields hand out) and a local date-time "YYYY-MM-DDTHH:mm"
// (`toLocalInputValue`, what date-time fields hand out). Moments sent to the
// server are ISO 8601 UTC texts with milliseconds (`Date.toISOString`).

import type { HausbesuchReply, KalenderTerminReply, PartnerDeadlineStatus } from '../api/types';

const pad = (n: number) => String(n).padStart(2, '0');

export function daysInMonth(year: number, month: number): number {
  return new Date(year, month + 1, 0).getDate();
}

export function startOfDay(date: Date): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate());
}

export function addDays(date: Date, days: number): Date {
  return new Date(
    date.getFullYear(),
    date.getMonth(),
    date.getDate() + days,
    date.getHours(),
    date.getMinutes(),
    date.getSeconds(),
    date.getMilliseconds(),
  );
}

// `day` is the day of month to keep (the series' own); a shorter month takes
// its last day instead.
export function addMonths(date: Date, months: number, day: number = date.getDate()): Date {
  const first = new Date(date.getFullYear(), date.getMonth() + months, 1);
  const y = first.getFullYear();
  const m = first.getMonth();
  return new Date(y, m, Math.min(day, daysInMonth(y, m)), date.getHours(), date.getMinutes(), date.getSeconds(), date.getMilliseconds());
}

// Monday of the date's week at 00:00.
export function weekStart(date: Date): Date {
  const day = startOfDay(date);
  return addDays(day, -((day.getDay() + 6) % 7));
}

// Whole calendar days from a's date to b's date (negative when b is earlier).
export function calendarDaysBetween(a: Date, b: Date): number {
  const utc = (d: Date) => Date.UTC(d.getFullYear(), d.getMonth(), d.getDate());
  return Math.round((utc(b) - utc(a)) / 86_400_000);
}

export function dayKey(date: Date): string {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

function validDate(y: number, m: number, d: number): Date | null {
  if (m < 1 || m > 12 || d < 1 || d > daysInMonth(y, m - 1)) return null;
  const date = new Date(y, m - 1, d);
  date.setFullYear(y);
  return date;
}

// "YYYY-MM-DD" → that day at 00:00 local time; null for anything else.
export function parseDayKey(text: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text.trim());
  return m ? validDate(+m[1], +m[2], +m[3]) : null;
}

// What a person types: "13.12.2026", "1.3.2026" or "2026-12-13" → "2026-12-13";
// null when it is no date of the calendar.
export function parseGermanDate(text: string): string | null {
  const t = text.trim();
  const german = /^(\d{1,2})\.(\d{1,2})\.(\d{4})$/.exec(t);
  const date = german ? validDate(+german[3], +german[2], +german[1]) : parseDayKey(t);
  return date ? dayKey(date) : null;
}

// "9:05", "09:05", "9.05" or "9" → "09:05"; null otherwise.
export function parseTime(text: string): string | null {
  const m = /^(\d{1,2})(?:[:.](\d{2}))?$/.exec(text.trim());
  if (!m) return null;
  const h = +m[1];
  const min = m[2] === undefined ? 0 : +m[2];
  return h < 24 && min < 60 ? `${pad(h)}:${pad(min)}` : null;
}

// A moment (Date or text) as the local "YYYY-MM-DDTHH:mm" of date-time fields;
// "" for a text that is no moment.
export function toLocalInputValue(moment: Date | string): string {
  const date = typeof moment === 'string' ? parseMoment(moment) : moment;
  if (!date) return '';
  return `${dayKey(date)}T${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

// "YYYY-MM-DDTHH:mm" read in local time → that moment; null otherwise.
export function fromLocalInputValue(value: string): Date | null {
  const [day, time] = value.split('T');
  const date = parseDayKey(day ?? '');
  const hm = time !== undefined ? parseTime(time) : null;
  if (!date || !hm) return null;
  const [h, m] = hm.split(':').map(Number);
  return new Date(date.getFullYear(), date.getMonth(), date.getDate(), h, m);
}

// A stored moment text: ISO with an offset, or a local wall-clock text
// without one; null when it is none.
export function parseMoment(text: string | null | undefined): Date | null {
  if (!text) return null;
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? null : date;
}

// The current quarter's first day as a calendar date ("2026-04-01"), read in
// local time on both ends; comparing it with the date part of stored texts is
// then a text comparison.
export function quarterStartDate(now: Date = new Date()): string {
  return dayKey(new Date(now.getFullYear(), Math.floor(now.getMonth() / 3) * 3, 1));
}

// --- the calendar screen's views ----------------------------------------------

export type CalendarView = 'monat' | 'woche' | 'tag' | 'agenda';

// The range a view shows around its anchor, in local time: von inclusive,
// bis exclusive.
export function viewRange(view: CalendarView, anchor: Date): { von: Date; bis: Date } {
  const day = startOfDay(anchor);
  switch (view) {
    case 'monat': {
      const von = weekStart(new Date(day.getFullYear(), day.getMonth(), 1));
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
  start: string;
  ende: string;
  ganztaegig: boolean;
  farbe: string;
  kategorie: string;
  status?: string;
  termin?: A;
  patient?: string;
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
      return (date.getFullYear() - first.getFullYear()) * 12 + date.getMonth() - first.getMonth();
    default:
      return date.getFullYear() - first.getFullYear();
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

// The end of a chosen calendar day ("YYYY-MM-DD") in local time as an ISO UTC
// text: a series that runs "until" that day keeps its occurrences of that day.
export function endOfDayIso(key: string): string | null {
  const day = parseDayKey(key);
  return day ? new Date(addDays(day, 1).getTime() - 1).toISOString() : null;
}

function patientName(last?: string | null, first?: string | null): string | undefined {
  const name = [last, first].filter((p) => p).join(', ');
  return name || undefined;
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
        start: o.start,
        ende: o.ende,
        ganztaegig: a.ganztaegig,
        farbe: appointmentColor(a),
        kategorie: a.kategorie,
        status: a.status,
        termin: a,
        patient: patientName(a.patient_last_name, a.patient_first_name),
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
    events.push({
      id: `hausbesuch:${v.id}`,
      quelle: 'hausbesuch',
      titel: `Hausbesuch: ${v.patient_last_name}, ${v.patient_first_name}`,
      start: v.bestaetigter_termin!,
      ende: new Date(start.getTime() + 30 * 60_000).toISOString(),
      ganztaegig: false,
      farbe: APPOINTMENT_CATEGORY_COLORS.hausbesuch,
      kategorie: 'hausbesuch',
      patient: patientName(v.patient_last_name, v.patient_first_name),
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
    const suffix = name ? ` (${name})` : '';
    const idSuffix = name ? `:${name}` : '';
    const cutoff = addDays(end, -status.annahmeschluss_tage_vorher);
    const warning = addDays(end, -status.vorwarnung_tage_vorher);
    const inRange = (d: Date) => d >= von && d < bis;
    const event = (kind: string, day: Date, titel: string, farbe: string): CalendarEvent => ({
      id: `frist:${kind}:${status.quarter_end_date}${idSuffix}`,
      quelle: 'frist',
      titel: titel + suffix,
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
