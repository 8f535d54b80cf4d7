// Date and time texts in the German form, every one the page shows, in the
// organisation's time (Europe/Berlin) whatever zone the machine runs in. A
// text that is not a date is returned as it came, so a screen never shows
// "Invalid Date".

import { berlinFormat, parseBerlinMoment, wallClock } from './berlinTime';
import { parseDayKey } from './calendar';

const parse = parseBerlinMoment;

// A bare calendar date ("1941-03-05") is that day wherever the clock runs,
// and no date at all when the calendar lacks it ("2027-02-30"); anything
// else is a moment.
function parseDateOrDay(text: string): Date | null {
  return /^\s*\d{4}-\d{2}-\d{2}\s*$/.test(text) ? parseDayKey(text) : parse(text);
}

const DATE = berlinFormat({ day: '2-digit', month: '2-digit', year: 'numeric' });
const TIME = berlinFormat({ hour: '2-digit', minute: '2-digit', hour12: false });
const DAY_MONTH = berlinFormat({ day: '2-digit', month: '2-digit' });
const MONTH_YEAR = berlinFormat({ month: 'long', year: 'numeric' });
const MONTH = berlinFormat({ month: 'long' });
const LONG_DAY = berlinFormat({ weekday: 'long', day: 'numeric', month: 'long' });
const WEEKDAY_DATE = berlinFormat({ weekday: 'long', day: '2-digit', month: '2-digit', year: 'numeric' });
const FULL_DAY = berlinFormat({ weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' });
const WEEKDAY = berlinFormat({ weekday: 'long' });

export function formatDate(text: string): string {
  const date = parseDateOrDay(text);
  return date ? DATE.format(date) : text;
}

export function formatDateTime(text: string): string {
  const date = parse(text);
  return date ? `${DATE.format(date)}, ${TIME.format(date)}` : text;
}

// Date and time inside a line whose parts are already set apart by commas
// and dots: "12.01.2027 08:30".
export function formatDateTimeInline(text: string): string {
  const date = parseDateOrDay(text);
  return date ? `${DATE.format(date)} ${TIME.format(date)}` : text;
}

// A period of calendar dates, either end open: "01.01.2027 – 31.03.2027",
// "ab 01.01.2027", "bis 31.03.2027"; "" when neither is set.
export function formatPeriod(from: string | null | undefined, to: string | null | undefined, date: (text: string) => string = formatDate): string {
  if (from && to) return `${date(from)} – ${date(to)}`;
  if (from) return `ab ${date(from)}`;
  return to ? `bis ${date(to)}` : '';
}

// The time of day of a moment: "09:05".
export function formatTime(text: string): string {
  const date = parse(text);
  return date ? TIME.format(date) : text;
}

// A moment of today by its time of day, any other by date and time:
// "09:05", "12.01.2027 08:30".
export function formatTimeOrDateTime(text: string, now: number = Date.now()): string {
  const date = parse(text);
  if (!date) return text;
  return DATE.format(date) === DATE.format(new Date(now)) ? TIME.format(date) : formatDateTimeInline(text);
}

// From a week back on a moment is read as its date.
const RELATIVE_WEEK_MS = 7 * 86_400_000;

export function formatRelative(text: string, now: number = Date.now()): string {
  const date = parse(text);
  if (!date) return text;
  if (now - date.getTime() >= RELATIVE_WEEK_MS) return formatDate(text);
  const minutes = Math.floor((now - date.getTime()) / 60_000);
  if (minutes < 1) return 'gerade eben';
  if (minutes < 60) return `vor ${minutes} Min.`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `vor ${hours} Std.`;
  const days = Math.floor(hours / 24);
  return `vor ${days} Tag${days > 1 ? 'en' : ''}`;
}

// When something happened, to stand after a verb: "gespeichert vor 13 Min.",
// "gespeichert am 05.12.2026".
export function formatSince(text: string, now: number = Date.now()): string {
  const date = parse(text);
  return date && now - date.getTime() >= RELATIVE_WEEK_MS ? `am ${formatDate(text)}` : formatRelative(text, now);
}

export function quarterLabel(date: Date): string {
  const w = wallClock(date);
  return `Q${Math.floor(w.month / 3) + 1}/${w.year}`;
}

// The short forms of printed documents: "5.3.2026" and "5.3.2026 09:07".
function shortDate(date: Date): string {
  const w = wallClock(date);
  return `${w.day}.${w.month + 1}.${w.year}`;
}

export function formatShortDate(text: string): string {
  const date = parseDateOrDay(text);
  return date ? shortDate(date) : text;
}

export function formatShortDateTime(text: string): string {
  const date = parseDateOrDay(text);
  return date ? `${shortDate(date)} ${TIME.format(date)}` : text;
}

// Of a day at hand, in the organisation's calendar.

// "13.12.2026"
export function dateLabel(date: Date): string {
  return DATE.format(date);
}

// "13.12."
export function dayMonthLabel(date: Date): string {
  return DAY_MONTH.format(date);
}

// "Dezember 2026"
export function monthYearLabel(date: Date): string {
  return MONTH_YEAR.format(date);
}

// "Sonntag, 13. Dezember"
export function longDayLabel(date: Date): string {
  return LONG_DAY.format(date);
}

// "Sonntag, 13.12.2026"
export function weekdayDateLabel(date: Date): string {
  return WEEKDAY_DATE.format(date);
}

// "Dezember"
export function monthLabel(date: Date): string {
  return MONTH.format(date);
}

// "Freitag, 18. Dezember 2026": a day named whole, for a screen reader
// where the screen shows only its number.
export function fullDayLabel(date: Date): string {
  return FULL_DAY.format(date);
}

// "Freitag"
export function weekdayLabel(date: Date): string {
  return WEEKDAY.format(date);
}
