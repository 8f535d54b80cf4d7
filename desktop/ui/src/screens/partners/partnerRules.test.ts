import { describe, expect, it } from 'vitest';
import { isHexKey, limitText, shownPatients, type PatientFilter } from './partnerRules';

const HEX64 = 'a'.repeat(32) + 'F0'.repeat(16);

describe('public keys typed by hand', () => {
  it.each([
    [HEX64, true],
    [`  ${HEX64}\n`, true],
    [HEX64.slice(1), false],
    [HEX64 + '0', false],
    [HEX64.slice(1) + 'g', false],
    ['', false],
  ])('%j → %s', (text, want) => expect(isHexKey(text)).toBe(want));
});

describe('limit line of a card', () => {
  const limits = [
    { partner_id: 'p5', partner_name: 'P5', max_open_requests: 5, updated_at: '2026-01-01T00:00:00Z' },
    { partner_id: 'pn', partner_name: 'PN', max_open_requests: null, updated_at: '2026-01-01T00:00:00Z' },
  ];
  it.each([
    ['p5', 'praxis', 'max. 5 gleichzeitig offen'],
    ['pn', 'praxis', 'unbegrenzt'],
    ['none', 'praxis', 'unbegrenzt'],
    ['p5', 'service_provider', null],
  ])('%s (%s) → %j', (id, org_type, want) => expect(limitText({ id, org_type }, limits)).toBe(want));
});

describe('shared patients shown', () => {
  const p = (first_name: string, last_name: string, over: object = {}) => ({
    first_name, last_name, is_favorite: false, open_request_count: 0, last_request_at: null as string | null, ...over,
  });
  const all = [
    p('Zoe', 'Abel', { last_request_at: '2026-01-02T10:00:00Z' }),
    p('Anna', 'Özdemir', { is_favorite: true }),
    p('Bernd', 'Muster', { open_request_count: 2, last_request_at: '2026-03-01T10:00:00Z' }),
    p('Anna', 'Muster', { is_favorite: true, open_request_count: 1 }),
  ];
  const names = (list: { first_name: string; last_name: string }[]) => list.map((x) => `${x.first_name} ${x.last_name}`);
  it.each<[PatientFilter, string, string[]]>([
    ['alle', '', ['Zoe Abel', 'Anna Muster', 'Bernd Muster', 'Anna Özdemir']],
    ['favoriten', '', ['Anna Muster', 'Anna Özdemir']],
    ['offen', '', ['Anna Muster', 'Bernd Muster']],
    ['zuletzt', '', ['Bernd Muster', 'Zoe Abel', 'Anna Özdemir', 'Anna Muster']],
    ['alle', 'ANNA m', ['Anna Muster']],
    ['alle', '  ', ['Zoe Abel', 'Anna Muster', 'Bernd Muster', 'Anna Özdemir']],
  ])('%s with %j', (filter, search, want) => expect(names(shownPatients(all, filter, search))).toEqual(want));

  it('leaves the loaded list untouched', () => {
    const before = names(all);
    shownPatients(all, 'zuletzt', '');
    expect(names(all)).toEqual(before);
  });
});
