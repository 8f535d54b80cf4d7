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

// The end of a chosen calendar day ("YYYY-MM-DD") in local time as an ISO UTC
// text: a series that runs "until" that day keeps its occurrences of that day.
export function endOfDayIso(key: string): string | null {
  const day = parseDayKey(key);
  return day ? new Date(addDays(day, 1).getTime() - 1).toISOString() : null;
}
