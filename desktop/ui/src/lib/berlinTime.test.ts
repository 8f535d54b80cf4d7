// @vitest-environment node
// The organisation's clock around both of 2027's clock changes, whatever zone
// the machine runs in (ui_vitest_zones runs this file under several): summer
// time begins on 28 March at 02:00, which becomes 03:00, and ends on
// 31 October at 03:00, which becomes 02:00 again.
import { describe, expect, it } from 'vitest';
import { atWallClock, berlinFormat, berlinOffset, parseBerlinMoment, wallClock, wallClockExists } from './berlinTime';
import { addDays, dayKey, fromLocalInputValue, parseDayKey, startOfDay, toLocalInputValue, weekStart } from './calendar';
import { formatDateTime, formatTime } from './format';

const HOUR = 3_600_000;
const wall = (iso: string) => {
  const w = wallClock(new Date(iso));
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${w.year}-${pad(w.month + 1)}-${pad(w.day)} ${pad(w.hours)}:${pad(w.minutes)}:${pad(w.seconds)}`;
};

describe('a moment on the Berlin clock', () => {
  it.each([
    // Spring: the last second of winter time, then 03:00 summer time.
    ['2027-03-27T22:59:59Z', '2027-03-27 23:59:59', 1, '27.03.2027, 23:59'],
    ['2027-03-27T23:00:00Z', '2027-03-28 00:00:00', 1, '28.03.2027, 00:00'],
    ['2027-03-28T00:59:59Z', '2027-03-28 01:59:59', 1, '28.03.2027, 01:59'],
    ['2027-03-28T01:00:00Z', '2027-03-28 03:00:00', 2, '28.03.2027, 03:00'],
    ['2027-03-28T01:30:00Z', '2027-03-28 03:30:00', 2, '28.03.2027, 03:30'],
    ['2027-03-28T22:00:00Z', '2027-03-29 00:00:00', 2, '29.03.2027, 00:00'],
    // Autumn: 02:30 comes twice, once in summer and once in winter time.
    ['2027-10-30T22:00:00Z', '2027-10-31 00:00:00', 2, '31.10.2027, 00:00'],
    ['2027-10-31T00:30:00Z', '2027-10-31 02:30:00', 2, '31.10.2027, 02:30'],
    ['2027-10-31T00:59:59Z', '2027-10-31 02:59:59', 2, '31.10.2027, 02:59'],
    ['2027-10-31T01:00:00Z', '2027-10-31 02:00:00', 1, '31.10.2027, 02:00'],
    ['2027-10-31T01:30:00Z', '2027-10-31 02:30:00', 1, '31.10.2027, 02:30'],
    ['2027-10-31T23:00:00Z', '2027-11-01 00:00:00', 1, '01.11.2027, 00:00'],
  ])('%s is %s in Berlin (UTC+%i), shown %s', (iso, clock, hours, shown) => {
    expect(wall(iso)).toBe(clock);
    expect(berlinOffset(Date.parse(iso))).toBe(hours * HOUR);
    expect(formatDateTime(iso)).toBe(shown);
  });

  it('every hour of three years has the offset the engine gives it, whichever hour of its day was asked first', () => {
    const engine = berlinFormat({ year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: 'numeric', hourCycle: 'h23' }, 'en-US');
    const truth = (ms: number) => {
      const p: Record<string, string> = {};
      for (const part of engine.formatToParts(ms)) p[part.type] = part.value;
      return Date.UTC(Number(p.year), Number(p.month) - 1, Number(p.day), Number(p.hour), Number(p.minute)) - ms;
    };
    const first = Date.UTC(2026, 0, 1);
    const hours = Math.round((Date.UTC(2029, 0, 1) - first) / HOUR);
    const wrong: string[] = [];
    // A stride through the hours, so that a day's first question falls on
    // any of its hours, the changes' own included.
    for (let i = 0, h = 0; i < hours; i++, h = (h + 7919) % hours) {
      const ms = first + h * HOUR + 1_800_000;
      if (berlinOffset(ms) !== truth(ms)) wrong.push(new Date(ms).toISOString());
    }
    expect(wrong).toEqual([]);
  });

  it('the weekday is Berlin\'s: 23:30 UTC on Saturday 27 March is already Sunday', () => {
    expect(wallClock(new Date('2027-03-27T23:30:00Z')).weekday).toBe(0);
    expect(dayKey(new Date('2027-03-27T23:30:00Z'))).toBe('2027-03-28');
  });
});

describe('a Berlin wall clock as a moment', () => {
  it.each([
    ['28.03. 01:59, the last minute of winter time', [2027, 2, 28, 1, 59], '2027-03-28T00:59:00.000Z', true],
    ['28.03. 02:00, skipped: an hour later', [2027, 2, 28, 2, 0], '2027-03-28T01:00:00.000Z', false],
    ['28.03. 02:30, skipped: an hour later', [2027, 2, 28, 2, 30], '2027-03-28T01:30:00.000Z', false],
    ['28.03. 02:59, skipped: an hour later', [2027, 2, 28, 2, 59], '2027-03-28T01:59:00.000Z', false],
    ['28.03. 03:00, the first minute of summer time', [2027, 2, 28, 3, 0], '2027-03-28T01:00:00.000Z', true],
    ['31.10. 01:59', [2027, 9, 31, 1, 59], '2027-10-30T23:59:00.000Z', true],
    ['31.10. 02:00, the first of two: summer time', [2027, 9, 31, 2, 0], '2027-10-31T00:00:00.000Z', true],
    ['31.10. 02:30, the first of two: summer time', [2027, 9, 31, 2, 30], '2027-10-31T00:30:00.000Z', true],
    ['31.10. 03:00, winter time', [2027, 9, 31, 3, 0], '2027-10-31T02:00:00.000Z', true],
    ['15.01. 08:30, winter', [2027, 0, 15, 8, 30], '2027-01-15T07:30:00.000Z', true],
    ['15.07. 08:30, summer', [2027, 6, 15, 8, 30], '2027-07-15T06:30:00.000Z', true],
    ['a day that runs over: 32.12. 08:30 is 01.01.', [2026, 11, 32, 8, 30], '2027-01-01T07:30:00.000Z', false],
  ] as const)('%s', (_name, [y, m, d, h, min], iso, exists) => {
    expect(atWallClock(y, m, d, h, min).toISOString()).toBe(iso);
    expect(wallClockExists(y, m, d, h, min)).toBe(exists);
  });

  it.each([
    // What a date-time field hands out, as the moment sent to the server.
    ['2027-03-28T01:59', '2027-03-28T00:59:00.000Z'],
    ['2027-03-28T02:30', null],
    ['2027-03-28T03:00', '2027-03-28T01:00:00.000Z'],
    ['2027-10-31T02:30', '2027-10-31T00:30:00.000Z'],
    ['2027-10-31T03:30', '2027-10-31T02:30:00.000Z'],
    ['2027-01-12T08:30', '2027-01-12T07:30:00.000Z'],
    ['2027-02-30T08:30', null],
  ])('the field value %s is the moment %s', (value, iso) => {
    expect(fromLocalInputValue(value)?.toISOString() ?? null).toBe(iso);
    if (iso) expect(toLocalInputValue(iso)).toBe(value);
  });

  it('the second 02:30 of autumn shows as 02:30 and goes back into a field as the first', () => {
    expect(toLocalInputValue('2027-10-31T01:30:00.000Z')).toBe('2027-10-31T02:30');
    expect(formatTime('2027-10-31T01:30:00.000Z')).toBe('02:30');
  });

  it.each([
    ['2027-03-28T02:30', '2027-03-28T01:30:00.000Z'],
    ['2027-10-31T02:30:00', '2027-10-31T00:30:00.000Z'],
    ['2027-01-12 08:30', '2027-01-12T07:30:00.000Z'],
    ['2027-01-12T08:30:00+01:00', '2027-01-12T07:30:00.000Z'],
    ['2027-01-12T08:30:00.250Z', '2027-01-12T08:30:00.250Z'],
    ['2027-01-12', '2027-01-12T00:00:00.000Z'],
    ['2027-13-01T08:30', null],
    ['morgen', null],
  ])('the stored text %s is the moment %s', (text, iso) => {
    expect(parseBerlinMoment(text)?.toISOString() ?? null).toBe(iso);
  });
});

describe('calendar days across the changes', () => {
  it('28 March 2027 is 23 hours long and 31 October 25, from Berlin midnight to midnight', () => {
    const spring = parseDayKey('2027-03-28')!;
    const autumn = parseDayKey('2027-10-31')!;
    expect(spring.toISOString()).toBe('2027-03-27T23:00:00.000Z');
    expect(addDays(spring, 1).getTime() - spring.getTime()).toBe(23 * HOUR);
    expect(autumn.toISOString()).toBe('2027-10-30T22:00:00.000Z');
    expect(addDays(autumn, 1).getTime() - autumn.getTime()).toBe(25 * HOUR);
  });

  it.each([
    ['2027-03-28T01:30:00Z', '2027-03-27T23:00:00.000Z', '2027-03-21T23:00:00.000Z'],
    ['2027-10-31T01:30:00Z', '2027-10-30T22:00:00.000Z', '2027-10-24T22:00:00.000Z'],
    ['2027-11-01T00:30:00Z', '2027-10-31T23:00:00.000Z', '2027-10-31T23:00:00.000Z'],
  ])('%s: its day begins %s, its week %s', (iso, day, week) => {
    expect(startOfDay(new Date(iso)).toISOString()).toBe(day);
    expect(weekStart(new Date(iso)).toISOString()).toBe(week);
  });

  it('a day step keeps 09:00 across both changes, and a 02:30 lands on 03:30 on the day that lacks it', () => {
    expect(toLocalInputValue(addDays(new Date('2027-03-27T08:00:00Z'), 1))).toBe('2027-03-28T09:00');
    expect(toLocalInputValue(addDays(new Date('2027-10-30T07:00:00Z'), 1))).toBe('2027-10-31T09:00');
    expect(toLocalInputValue(addDays(new Date('2027-03-27T01:30:00Z'), 1))).toBe('2027-03-28T03:30');
  });
});
