// Calendar arithmetic in the organisation's calendar dates (Europe/Berlin,
// through lib/berlinTime.ts, whatever zone the machine runs in).
//
// A day is a step on the calendar, never 86,400,000 ms: adding a day keeps the
// wall-clock time across the clock changes (09:00 stays 09:00), and a week
// that holds a clock change is 167 or 169 hours long. Months keep their day of
// month where the month has it and take the month's last day otherwise.
//
// Dates travel as texts in two forms: a calendar date "YYYY-MM-DD" (`dayKey`,
// what date fields hand out) and a Berlin date-time "YYYY-MM-DDTHH:mm"
// (`toLocalInputValue`, what date-time fields hand out). Moments sent to the
// server are ISO 8601 UTC texts with milliseconds (`Date.toISOString`).
import { atWallClock, parseBerlinMoment, wallClock, wallClockExists } from './berlinTime';

const pad = (n: number) => String(n).padStart(2, '0');

const MONTH_DAYS = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];

export function daysInMonth(year: number, month: number): number {
  const y = year + Math.floor(month / 12);
  const m = ((month % 12) + 12) % 12;
  const leap = (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0;
  return m === 1 && leap ? 29 : MONTH_DAYS[m];
}

export function startOfDay(date: Date): Date {
  const w = wallClock(date);
  return atWallClock(w.year, w.month, w.day);
}

export function addDays(date: Date, days: number): Date {
  const w = wallClock(date);
  return atWallClock(w.year, w.month, w.day + days, w.hours, w.minutes, w.seconds, w.milliseconds);
}

// `day` is the day of month to keep (the series' own); a shorter month takes
// its last day instead.
export function addMonths(date: Date, months: number, day: number = wallClock(date).day): Date {
  const w = wallClock(date);
  const y = w.year + Math.floor((w.month + months) / 12);
  const m = (((w.month + months) % 12) + 12) % 12;
  return atWallClock(y, m, Math.min(day, daysInMonth(y, m)), w.hours, w.minutes, w.seconds, w.milliseconds);
}

// The first day of the date's month at 00:00.
export function startOfMonth(date: Date): Date {
  const w = wallClock(date);
  return atWallClock(w.year, w.month, 1);
}

// Monday of the date's week at 00:00.
export function weekStart(date: Date): Date {
  const day = startOfDay(date);
  return addDays(day, -((wallClock(day).weekday + 6) % 7));
}

// Whole calendar days from a's date to b's date (negative when b is earlier).
export function calendarDaysBetween(a: Date, b: Date): number {
  const utc = (d: Date) => {
    const w = wallClock(d);
    return Date.UTC(w.year, w.month, w.day);
  };
  return Math.round((utc(b) - utc(a)) / 86_400_000);
}

// The days an arrow key moves through a month laid out in weeks, as every
// grid of days answers them.
export const ARROW_DAY_STEPS: Readonly<Record<string, number>> = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -7, ArrowDown: 7 };

export function dayKey(date: Date): string {
  const w = wallClock(date);
  return `${w.year}-${pad(w.month + 1)}-${pad(w.day)}`;
}

// The day of month, the month (from 0) and the year of a date, as the
// calendar shows them.
export function dayOfMonth(date: Date): number {
  return wallClock(date).day;
}

export function monthOf(date: Date): number {
  return wallClock(date).month;
}

export function yearOf(date: Date): number {
  return wallClock(date).year;
}

function validDate(y: number, m: number, d: number): Date | null {
  if (m < 1 || m > 12 || d < 1 || d > daysInMonth(y, m - 1)) return null;
  return atWallClock(y, m - 1, d);
}

// "YYYY-MM-DD" → that day at 00:00; null for anything else.
export function parseDayKey(text: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text.trim());
  return m ? validDate(+m[1], +m[2], +m[3]) : null;
}

// "13.12.2026" or "1.2.2026": the form of a German date, whether or not the
// calendar has that day.
export const GERMAN_DATE_FORM = /^(\d{1,2})\.(\d{1,2})\.(\d{4})$/;

// What a person types: "13.12.2026", "1.3.2026" or "2026-12-13" → "2026-12-13";
// null when it is no date of the calendar.
export function parseGermanDate(text: string): string | null {
  const t = text.trim();
  const german = GERMAN_DATE_FORM.exec(t);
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

// A moment (Date or text) as the "YYYY-MM-DDTHH:mm" of date-time fields;
// "" for a text that is no moment.
export function toLocalInputValue(moment: Date | string): string {
  const date = typeof moment === 'string' ? parseMoment(moment) : moment;
  if (!date) return '';
  const w = wallClock(date);
  return `${dayKey(date)}T${pad(w.hours)}:${pad(w.minutes)}`;
}

// "YYYY-MM-DDTHH:mm" → that moment; null otherwise, and for a time the clock
// skips when it springs forward (02:30 on the last Sunday of March). In the
// hour that comes twice in autumn, the first: 02:30 in summer time.
export function fromLocalInputValue(value: string): Date | null {
  const [day, time] = value.split('T');
  const date = parseDayKey(day ?? '');
  const hm = time !== undefined ? parseTime(time) : null;
  if (!date || !hm) return null;
  const [h, m] = hm.split(':').map(Number);
  const w = wallClock(date);
  return wallClockExists(w.year, w.month, w.day, h, m) ? atWallClock(w.year, w.month, w.day, h, m) : null;
}

// Whether the clock shows this time on this day ("YYYY-MM-DD", "HH:mm"):
// false for the hour skipped in spring.
export function timeExistsOn(key: string, hm: string): boolean {
  return fromLocalInputValue(`${key}T${hm}`) !== null;
}

// A stored moment text: ISO with an offset, or a wall-clock text without one;
// null when it is none.
export function parseMoment(text: string | null | undefined): Date | null {
  return parseBerlinMoment(text);
}

// The current quarter's first day as a calendar date ("2026-04-01"), read in
// the organisation's calendar on both ends; comparing it with the date part
// of stored texts is then a text comparison.
export function quarterStartDate(now: Date = new Date()): string {
  const w = wallClock(now);
  return dayKey(atWallClock(w.year, Math.floor(w.month / 3) * 3, 1));
}

// The end of a chosen calendar day ("YYYY-MM-DD") as an ISO UTC text: a
// series that runs "until" that day keeps its occurrences of that day.
export function endOfDayIso(key: string): string | null {
  const day = parseDayKey(key);
  return day ? new Date(addDays(day, 1).getTime() - 1).toISOString() : null;
}
