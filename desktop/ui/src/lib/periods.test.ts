// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { atWallClock } from './berlinTime';
import { longDayLabel, monthYearLabel, quarterLabel } from './format';
import { greeting, hasCome, monthRange, quarterBounds, quarterOptions, withinDaysAhead, withinDaysBack } from './periods';

describe('periods (Europe/Berlin)', () => {
  it.each([
    // Berlin's quarters: winter time at New Year, summer time from April to October.
    ['Q1/2026', { von: '2025-12-31T23:00:00.000Z', bis: '2026-03-31T21:59:59.000Z' }],
    ['Q2/2026', { von: '2026-03-31T22:00:00.000Z', bis: '2026-06-30T21:59:59.000Z' }],
    ['Q4/2026', { von: '2026-09-30T22:00:00.000Z', bis: '2026-12-31T22:59:59.000Z' }],
    ['Q1/2028', { von: '2027-12-31T23:00:00.000Z', bis: '2028-03-31T21:59:59.000Z' }],
    ['Q5/2026', null],
    ['alle', null],
  ])('quarterBounds(%s)', (label, expected) => {
    expect(quarterBounds(label)).toEqual(expected);
  });

  // A request made in the first or last hour of a Berlin quarter is found under
  // the quarter its row is labelled with.
  it.each([atWallClock(2027, 0, 1, 0, 30), atWallClock(2026, 11, 31, 23, 30), atWallClock(2027, 3, 1, 0, 10), atWallClock(2027, 2, 31, 23, 59, 30)])(
    'the bounds of the label of %s hold it',
    (moment) => {
      const bounds = quarterBounds(quarterLabel(moment))!;
      expect(bounds.von <= moment.toISOString() && moment.toISOString() <= bounds.bis).toBe(true);
    },
  );

  it.each([
    [atWallClock(2026, 11, 13, 9, 0), { von: '2026-11-30T23:00:00.000Z', bis: '2026-12-31T22:59:59.000Z' }],
    // March holds the change to summer time: the last day ends at 23:59:59 CEST.
    [atWallClock(2026, 2, 31, 23, 30), { von: '2026-02-28T23:00:00.000Z', bis: '2026-03-31T21:59:59.000Z' }],
    [atWallClock(2028, 1, 10), { von: '2028-01-31T23:00:00.000Z', bis: '2028-02-29T22:59:59.000Z' }],
  ])('monthRange(%s)', (now, expected) => {
    expect(monthRange(now)).toEqual(expected);
  });

  it.each([
    [atWallClock(2026, 11, 13, 9, 0), 'Guten Morgen', 'Sonntag, 13. Dezember', 'Dezember 2026'],
    [atWallClock(2026, 11, 13, 10, 59), 'Guten Morgen', 'Sonntag, 13. Dezember', 'Dezember 2026'],
    [atWallClock(2026, 11, 13, 11, 0), 'Guten Tag', 'Sonntag, 13. Dezember', 'Dezember 2026'],
    [atWallClock(2026, 2, 1, 18, 0), 'Guten Abend', 'Sonntag, 1. März', 'März 2026'],
  ])('%s: %s over %s', (now, hello, day, month) => {
    expect(greeting(now)).toBe(hello);
    expect(longDayLabel(now)).toBe(day);
    expect(monthYearLabel(now)).toBe(month);
  });

  const NOW = Date.parse('2026-12-13T08:00:00Z');
  it.each([
    ['2026-12-06T08:00:00Z', true, true, true],
    ['2026-12-06T07:59:59Z', false, true, true],
    ['2026-12-16T08:00:00Z', true, true, false],
    ['2026-12-16T08:00:01Z', true, false, false],
    ['kein Datum', false, false, false],
  ])('%s: 7 days back %s, 3 days ahead %s, come %s', (text, back, ahead, come) => {
    expect(withinDaysBack(text, 7, NOW)).toBe(back);
    expect(withinDaysAhead(text, 3, NOW)).toBe(ahead);
    expect(hasCome(text, NOW)).toBe(come);
  });

  it('quarter choices: distinct, greatest text first, invalid dates left out', () => {
    expect(
      quarterOptions([{ created_at: '2026-01-05T10:00:00Z' }, { created_at: '2025-11-01T10:00:00Z' }, { created_at: '2026-12-31T23:30:00Z' }, { created_at: 'x' }]),
    ).toEqual(['Q4/2025', 'Q1/2027', 'Q1/2026']);
  });
});
