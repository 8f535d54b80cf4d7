// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { OrgType, RelayBacklogJson } from '../../api/types';
import { NOTHING_WAITS } from '../../lib/relayReach';
import { backlogLines, isHexKey, limitText, shownPatients, type PatientFilter } from './partnerRules';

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
  it.each<[string, OrgType, string | null]>([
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

describe('what waits in the exchange, as the relay bar says it (Europe/Berlin)', () => {
  const NOW = Date.parse('2026-12-13T15:47:00Z');
  const todayAt1042 = '2026-12-13T09:42:00+00:00';
  it.each([
    [{}, []],
    [{ waiting: 3, oldest_waiting_since: todayAt1042 }, ['3 Nachrichten warten auf Versand, älteste seit 10:42']],
    [{ waiting: 1, oldest_waiting_since: '2026-12-12T09:42:00.5+00:00' }, ['1 Nachricht wartet auf Versand, seit 12.12.2026 10:42']],
    [{ waiting: 2 }, ['2 Nachrichten warten auf Versand']],
    [
      { given_up: 1 },
      ['1 Nachricht nach wiederholten Fehlversuchen aufgegeben – geht mit der nächsten Änderung ihres Datensatzes erneut hinaus'],
    ],
    [
      { given_up: 4 },
      ['4 Nachrichten nach wiederholten Fehlversuchen aufgegeben – gehen mit der nächsten Änderung ihrer Datensätze erneut hinaus'],
    ],
    [
      { held_back: 2, oldest_held_back_since: todayAt1042, held_back_waits_for: 'wg', held_back_reason: 'Patient für noch unbekannte WG w-1' },
      ['2 empfangene Nachrichten warten auf eine fehlende WG, älteste seit 10:42'],
    ],
    [
      { held_back: 1, oldest_held_back_since: todayAt1042, held_back_waits_for: 'patient', held_back_reason: 'x' },
      ['1 empfangene Nachricht wartet auf einen fehlenden Patienten, seit 10:42'],
    ],
    [
      { held_back: 1, oldest_held_back_since: todayAt1042, held_back_reason: 'Datenbankfehler: disk I/O error' },
      ['1 empfangene Nachricht wird zurückgehalten, seit 10:42: Datenbankfehler: disk I/O error'],
    ],
    [
      { held_back: 3, held_back_waits_for: 'toString', held_back_reason: 'wartet auf etwas Neues' },
      ['3 empfangene Nachrichten werden zurückgehalten: wartet auf etwas Neues'],
    ],
    [
      { waiting: 1, oldest_waiting_since: todayAt1042, given_up: 1, held_back: 1, held_back_waits_for: 'request' },
      [
        '1 Nachricht wartet auf Versand, seit 10:42',
        '1 Nachricht nach wiederholten Fehlversuchen aufgegeben – geht mit der nächsten Änderung ihres Datensatzes erneut hinaus',
        '1 empfangene Nachricht wartet auf eine fehlende Anfrage',
      ],
    ],
  ] as [Partial<RelayBacklogJson>, string[]][])('%j', (over, lines) => {
    expect(backlogLines({ ...NOTHING_WAITS, ...over }, NOW)).toEqual(lines);
  });
});
