// Date and time texts in the German form, every one the page shows. A text
// that is not a date is returned as it came, so a screen never shows
// "Invalid Date".

import { parseDayKey } from './calendar';

const pad = (n: number) => String(n).padStart(2, '0');

function parse(text: string): Date | null {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? null : date;
}

const DATE = new Intl.DateTimeFormat('de-DE', { day: '2-digit', month: '2-digit', year: 'numeric' });
const TIME = new Intl.DateTimeFormat('de-DE', { hour: '2-digit', minute: '2-digit', hour12: false });
const DAY_MONTH = new Intl.DateTimeFormat('de-DE', { day: '2-digit', month: '2-digit' });
const MONTH_YEAR = new Intl.DateTimeFormat('de-DE', { month: 'long', year: 'numeric' });
const MONTH = new Intl.DateTimeFormat('de-DE', { month: 'long' });
const LONG_DAY = new Intl.DateTimeFormat('de-DE', { weekday: 'long', day: 'numeric', month: 'long' });
const WEEKDAY_DATE = new Intl.DateTimeFormat('de-DE', { weekday: 'long', day: '2-digit', month: '2-digit', year: 'numeric' });

export function formatDate(text: string): string {
  const date = parse(text);
  return date ? DATE.format(date) : text;
}

export function formatDateTime(text: string): string {
  const date = parse(text);
  return date ? `${DATE.format(date)}, ${TIME.format(date)}` : text;
}

// The time of day of a moment: "09:05".
export function formatTime(text: string): string {
  const date = parse(text);
  return date ? TIME.format(date) : text;
}

// A calendar date "2026-12-13" as a date field shows it: "13.12.2026"; other
// texts unchanged.
export function formatGermanDate(key: string): string {
  const date = parseDayKey(key);
  return date ? `${pad(date.getDate())}.${pad(date.getMonth() + 1)}.${date.getFullYear()}` : key;
}

export function formatRelative(text: string, now: number = Date.now()): string {
  const date = parse(text);
  if (!date) return text;
  const minutes = Math.floor((now - date.getTime()) / 60_000);
  if (minutes < 1) return 'gerade eben';
  if (minutes < 60) return `vor ${minutes} Min.`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `vor ${hours} Std.`;
  const days = Math.floor(hours / 24);
  if (days < 7) return `vor ${days} Tag${days > 1 ? 'en' : ''}`;
  return formatDate(text);
}

export function quarterLabel(date: Date): string {
  return `Q${Math.floor(date.getMonth() / 3) + 1}/${date.getFullYear()}`;
}

// The short forms of printed documents: "5.3.2026" and "5.3.2026 09:07". A
// bare calendar date ("1941-03-05") is that day wherever the clock runs.
function parseDateOrDay(text: string): Date | null {
  return parseDayKey(text) ?? parse(text);
}

function shortDate(date: Date): string {
  return `${date.getDate()}.${date.getMonth() + 1}.${date.getFullYear()}`;
}

export function formatShortDate(text: string): string {
  const date = parseDateOrDay(text);
  return date ? shortDate(date) : text;
}

export function formatShortDateTime(text: string): string {
  const date = parseDateOrDay(text);
  return date ? `${shortDate(date)} ${TIME.format(date)}` : text;
}

// Of a day at hand, in local time.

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
