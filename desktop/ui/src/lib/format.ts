// Date texts in the German form. Anything that is not a date is returned as
// it came, so a screen never shows "Invalid Date".

import { parseDayKey } from './calendar';

function parse(text: string): Date | null {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? null : date;
}

const DATE = new Intl.DateTimeFormat('de-DE', { day: '2-digit', month: '2-digit', year: 'numeric' });
const TIME = new Intl.DateTimeFormat('de-DE', { hour: '2-digit', minute: '2-digit', hour12: false });

export function formatDate(text: string): string {
  const date = parse(text);
  return date ? DATE.format(date) : text;
}

export function formatDateTime(text: string): string {
  const date = parse(text);
  return date ? `${DATE.format(date)}, ${TIME.format(date)}` : text;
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
