// The organisation's clock: Europe/Berlin, whatever zone the machine runs in.
//
// This is the one module that turns moments into wall-clock dates and times
// and back; everything else reads the calendar through it (lib/calendar.ts,
// lib/format.ts), never through the engine's local-time getters and setters,
// which follow the machine's zone (ESLint holds that, eslint.config.js).
//
// A `Date` stays a moment. Its wall clock is what a clock in Berlin shows at
// that moment; a wall clock names a moment again, with two exceptions at the
// clock changes:
// - In spring the hour from 02:00 to 03:00 does not exist. `atWallClock`
//   moves such a time forward by the hour, as calendar steps need (a series
//   at 02:30 is at 03:30 that day); `wallClockExists` tells a form to refuse
//   it when a person typed it.
// - In autumn the hour from 02:00 to 03:00 comes twice. A wall clock in it
//   names the first, still in summer time (02:30 is 00:30 UTC).

export const ORGANISATION_TIME_ZONE = 'Europe/Berlin';

export interface WallClock {
  year: number;
  // 0 for January, as the engine counts.
  month: number;
  day: number;
  hours: number;
  minutes: number;
  seconds: number;
  milliseconds: number;
  // 0 for Sunday, as the engine counts.
  weekday: number;
}

const HOUR_MS = 3_600_000;
const DAY_MS = 24 * HOUR_MS;

// Every text of the organisation's calendar is formatted in its zone.
export function berlinFormat(options: Intl.DateTimeFormatOptions, locale = 'de-DE'): Intl.DateTimeFormat {
  return new Intl.DateTimeFormat(locale, { ...options, timeZone: ORGANISATION_TIME_ZONE });
}

const PARTS = berlinFormat(
  { year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: 'numeric', second: 'numeric', hourCycle: 'h23', era: 'short' },
  'en-US',
);

// A UTC time of the wall clock's numbers, without the engine's reading of
// years 0 to 99 as 1900 to 1999; months, days and times beyond their range
// run over as the engine's do.
function wallNumber(year: number, month: number, day: number, hours: number, minutes: number, seconds: number, ms: number): number {
  const d = new Date(0);
  d.setUTCFullYear(year, month, day);
  d.setUTCHours(hours, minutes, seconds, ms);
  return d.getTime();
}

// Offsets change on whole hours since 1900, and at most once a day; before,
// the caches are not asked. A day whose first and last hour share an offset
// keeps it throughout, so the engine is asked twice for a day rather than
// once for every hour a list's times fall in (years of requests span
// thousands of hours).
const offsets = new Map<number, number>();
const dayOffsets = new Map<number, number | null>(); // null: the clocks change that day
const CACHE_FROM = Date.UTC(1900, 0, 1);

function computeOffset(ms: number): number {
  const whole = Math.floor(ms / 1000) * 1000;
  const p: Record<string, string> = {};
  for (const part of PARTS.formatToParts(whole)) p[part.type] = part.value;
  const year = p.era === 'BC' || p.era === 'B' ? 1 - Number(p.year) : Number(p.year);
  return wallNumber(year, Number(p.month) - 1, Number(p.day), Number(p.hour), Number(p.minute), Number(p.second), 0) - whole;
}

// Berlin's offset from UTC at a moment, in ms (3,600,000 in winter).
export function berlinOffset(ms: number): number {
  if (ms < CACHE_FROM) return computeOffset(ms);
  const day = Math.floor(ms / DAY_MS);
  let dayOffset = dayOffsets.get(day);
  if (dayOffset === undefined) {
    if (dayOffsets.size > 50_000) dayOffsets.clear();
    const first = computeOffset(day * DAY_MS);
    dayOffset = first === computeOffset(day * DAY_MS + DAY_MS - HOUR_MS) ? first : null;
    dayOffsets.set(day, dayOffset);
  }
  if (dayOffset !== null) return dayOffset;
  const hour = Math.floor(ms / HOUR_MS);
  let offset = offsets.get(hour);
  if (offset === undefined) {
    if (offsets.size > 50_000) offsets.clear();
    offset = computeOffset(hour * HOUR_MS);
    offsets.set(hour, offset);
  }
  return offset;
}

const msOf = (moment: Date | number) => (typeof moment === 'number' ? moment : moment.getTime());

// What a clock in Berlin shows at the moment.
export function wallClock(moment: Date | number): WallClock {
  const ms = msOf(moment);
  const w = new Date(ms + berlinOffset(ms));
  return {
    year: w.getUTCFullYear(),
    month: w.getUTCMonth(),
    day: w.getUTCDate(),
    hours: w.getUTCHours(),
    minutes: w.getUTCMinutes(),
    seconds: w.getUTCSeconds(),
    milliseconds: w.getUTCMilliseconds(),
    weekday: w.getUTCDay(),
  };
}

// The moments at which a Berlin clock shows these numbers: none in the
// spring gap, two in the autumn hour, else one; earliest first.
function momentsOf(wall: number): number[] {
  // The offsets a day before and after: any clock change near the wall time
  // lies between them.
  const candidates = new Set([berlinOffset(wall - DAY_MS), berlinOffset(wall + DAY_MS)]);
  const found: number[] = [];
  for (const offset of candidates) {
    const ms = wall - offset;
    if (berlinOffset(ms) === offset) found.push(ms);
  }
  return found.sort((a, b) => a - b);
}

// The moment a Berlin clock shows these numbers (month from 0; numbers out
// of range run over, as with `new Date(y, m, d, …)`). In the spring gap, the
// time an hour later; in the autumn's doubled hour, the first.
export function atWallClock(year: number, month: number, day = 1, hours = 0, minutes = 0, seconds = 0, ms = 0): Date {
  const wall = wallNumber(year, month, day, hours, minutes, seconds, ms);
  const found = momentsOf(wall);
  if (found.length > 0) return new Date(found[0]);
  // In the gap the offset before the change reads the time as it would be
  // had the clock not jumped: 02:30 is 01:30 UTC, which Berlin calls 03:30.
  return new Date(wall - berlinOffset(wall - DAY_MS));
}

// Whether a Berlin clock ever shows this date and time: false for a time in
// the hour skipped in spring, and for numbers out of range.
export function wallClockExists(year: number, month: number, day: number, hours: number, minutes: number): boolean {
  if (month < 0 || month > 11 || day < 1 || hours < 0 || hours > 23 || minutes < 0 || minutes > 59) return false;
  const wall = wallNumber(year, month, day, hours, minutes, 0, 0);
  if (new Date(wall).getUTCDate() !== day) return false;
  return momentsOf(wall).length > 0;
}

// A stored time text as a moment: with an offset or "Z" it is that moment;
// a wall-clock text without one ("2027-01-12T08:30") is read in Berlin; a
// bare date is left to the engine, which reads it as midnight UTC. null when
// it is no time at all, or a day or time the calendar lacks.
const WALL_TEXT = /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,3})\d*)?)?$/;

export function parseBerlinMoment(text: string | null | undefined): Date | null {
  if (!text) return null;
  const t = text.trim();
  const wall = WALL_TEXT.exec(t);
  if (wall) {
    const [, y, mo, d, h, mi, s = '0', frac = '0'] = wall;
    const month = Number(mo) - 1;
    if (month > 11 || Number(d) < 1 || Number(h) > 23 || Number(mi) > 59 || Number(s) > 59) return null;
    if (new Date(wallNumber(Number(y), month, Number(d), 0, 0, 0, 0)).getUTCDate() !== Number(d)) return null;
    return atWallClock(Number(y), month, Number(d), Number(h), Number(mi), Number(s), Number(frac.padEnd(3, '0')));
  }
  const date = new Date(t);
  return Number.isNaN(date.getTime()) ? null : date;
}
