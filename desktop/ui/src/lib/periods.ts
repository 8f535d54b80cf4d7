// Periods the screens ask the server about or compare with: a quarter by its
// label, the current month in the organisation's calendar, the
// greeting of the hour, and "within n days" of now.
import { atWallClock, wallClock } from './berlinTime';
import { addMonths, startOfMonth } from './calendar';
import { quarterLabel } from './format';

const DAY_MS = 86_400_000;

// The quarter a label names, from its first day at 00:00 to its last day at
// 23:59:59 in the organisation's calendar, as ISO texts; null for any other
// text. Its bounds are the same calendar the label is read in, so a request
// made in the first hour of a quarter is found under the quarter it is
// labelled with.
export function quarterBounds(label: string): { von: string; bis: string } | null {
  const m = /^Q([1-4])\/(\d{4})$/.exec(label);
  if (!m) return null;
  return monthsFrom(atWallClock(Number(m[2]), (Number(m[1]) - 1) * 3, 1), 3);
}

// The month of `now` from its first day at 00:00 to its last day at 23:59:59,
// in the organisation's calendar, as ISO texts.
export function monthRange(now: Date): { von: string; bis: string } {
  return monthsFrom(startOfMonth(now), 1);
}

function monthsFrom(first: Date, months: number): { von: string; bis: string } {
  const next = addMonths(first, months);
  return { von: first.toISOString(), bis: new Date(next.getTime() - 1000).toISOString() };
}

export function greeting(now: Date): string {
  const hour = wallClock(now).hours;
  return hour < 11 ? 'Guten Morgen' : hour < 18 ? 'Guten Tag' : 'Guten Abend';
}

const moment = (text: string | null | undefined) => {
  const t = text ? new Date(text).getTime() : NaN;
  return Number.isNaN(t) ? null : t;
};

// The moment lies at most `days` days before now (a future one counts too).
export function withinDaysBack(text: string | null | undefined, days: number, now: number): boolean {
  const t = moment(text);
  return t !== null && now - t <= days * DAY_MS;
}

// The moment lies at most `days` days after now (a past one counts too).
export function withinDaysAhead(text: string | null | undefined, days: number, now: number): boolean {
  const t = moment(text);
  return t !== null && t - now <= days * DAY_MS;
}

export function hasCome(text: string | null | undefined, now: number): boolean {
  const t = moment(text);
  return t !== null && t <= now;
}

// The distinct quarters of the rows' `created_at`, sorted as text with the
// greatest first; so Q1/2027 sorts after Q4/2026.
export function quarterOptions(rows: readonly { created_at: string }[]): string[] {
  const labels = new Set<string>();
  for (const r of rows) {
    const date = new Date(r.created_at);
    if (!Number.isNaN(date.getTime())) labels.add(quarterLabel(date));
  }
  return [...labels].sort((a, b) => (a < b ? 1 : a > b ? -1 : 0));
}
