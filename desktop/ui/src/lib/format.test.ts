// @vitest-environment node
// The date texts a person reads, in Berlin time: calendar dates as that day,
// periods with an open end, moments inside a line, and "when" in a sentence.
import { describe, expect, it } from 'vitest';
import { formatDate, formatDateTimeInline, formatPeriod, formatShortDate, formatSince } from './format';

const NOW = Date.parse('2026-12-13T15:47:00Z');
const ago = (minutes: number) => new Date(NOW - minutes * 60_000).toISOString();

describe('German dates', () => {
  it.each([
    ['1936-02-29', '29.02.1936'],
    ['1941-03-05', '05.03.1941'],
    ['2027-03-31', '31.03.2027'],
    ['2026-12-31T23:30:00Z', '01.01.2027'],
    ['2027-02-30', '2027-02-30'],
    ['unbekannt', 'unbekannt'],
  ])('formatDate(%s) = %s', (text, expected) => {
    expect(formatDate(text)).toBe(expected);
  });

  it.each([
    ['2027-01-12T08:30', '12.01.2027 08:30'],
    ['2027-01-12T00:00', '12.01.2027 00:00'],
    ['2026-06-30T22:30:00Z', '01.07.2026 00:30'],
    ['morgen früh', 'morgen früh'],
  ])('formatDateTimeInline(%s) = %s', (text, expected) => {
    expect(formatDateTimeInline(text)).toBe(expected);
  });

  it.each([
    ['2027-01-01', '2027-03-31', '01.01.2027 – 31.03.2027'],
    [null, '2027-03-31', 'bis 31.03.2027'],
    ['', '2027-03-31', 'bis 31.03.2027'],
    ['2027-01-01', null, 'ab 01.01.2027'],
    [undefined, undefined, ''],
  ])('formatPeriod(%s, %s) = %s', (from, to, expected) => {
    expect(formatPeriod(from, to)).toBe(expected);
  });

  it('formatPeriod takes the short form of printed documents', () => {
    expect(formatPeriod('2027-01-01', '2027-03-31', formatShortDate)).toBe('1.1.2027 – 31.3.2027');
  });

  it.each([
    [ago(0.5), 'gerade eben'],
    [ago(13), 'vor 13 Min.'],
    [ago(3 * 60), 'vor 3 Std.'],
    [ago(6 * 24 * 60), 'vor 6 Tagen'],
    [ago(7 * 24 * 60), 'am 06.12.2026'],
    [ago(8 * 24 * 60 + 1), 'am 05.12.2026'],
    ['nie', 'nie'],
  ])('"Entwurf, gespeichert " + formatSince(%s) = … %s', (text, expected) => {
    expect(formatSince(text, NOW)).toBe(expected);
  });
});
