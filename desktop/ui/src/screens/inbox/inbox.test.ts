// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { RequestListItem } from '../../api/types';
import { groupByBatch } from './groupByBatch';
import { quarterOptions } from '../../lib/periods';
import { INITIAL_FILTER, filterRequests, sortRequests, tabCounts } from './inboxFilters';
import { keepUnchanged } from './keepUnchanged';

function req(id: string, over: Partial<RequestListItem> = {}): RequestListItem {
  return {
    id,
    batch_id: null,
    partner_id: 'p1',
    status: 'received',
    urgency: 'normal',
    created_at: '2026-12-01T10:00:00Z',
    updated_at: '2026-12-01T10:00:00Z',
    patient_first_name: 'Max',
    patient_last_name: 'Muster',
    patient_dob: '1950-01-01',
    request_type: 'prescription',
    attachment_count: 0,
    ...over,
  } as RequestListItem;
}

describe('groupByBatch', () => {
  it.each([
    ['no requests', [], []],
    ['singles stay single, in order', [req('a'), req('b')], [['a'], ['b']]],
    ['one batch gathers wherever its members stand', [req('a', { batch_id: 'x' }), req('b'), req('c', { batch_id: 'x' })], [['a', 'c'], ['b']]],
    [
      'groups keep the order of their first member',
      [req('a'), req('b', { batch_id: 'y' }), req('c', { batch_id: 'x' }), req('d', { batch_id: 'y' })],
      [['a'], ['b', 'd'], ['c']],
    ],
    ['a batch whose others are filtered out is a group of one', [req('a', { batch_id: 'x' })], [['a']]],
  ])('%s', (_, input, expected) => {
    expect(groupByBatch(input).map((g) => g.requests.map((r) => r.id))).toEqual(expected);
  });
});

describe('inbox filters', () => {
  const list = [
    req('1', { status: 'completed', partner_id: 'p2', created_at: '2025-11-01T10:00:00Z' }),
    req('2', { urgency: 'urgent', created_at: '2026-01-05T10:00:00Z', patient_last_name: 'Zander', patient_first_name: 'Ali' }),
    req('3', { status: 'info_requested', created_at: '2026-12-03T10:00:00Z', patient_last_name: 'Özdemir', patient_first_name: 'Ärne' }),
    req('4', { status: 'issued', created_at: '2026-12-02T10:00:00Z', patient_last_name: 'Abel', patient_first_name: 'Zoe' }),
  ];
  const ids = (rs: RequestListItem[]) => rs.map((r) => r.id);
  const none = () => false;

  it('counts the tabs over all requests', () => {
    expect(tabCounts(list)).toEqual({ alle: 4, offen: 2, erledigt: 2 });
  });

  it('offers the quarters as text, newest first, Q1 of a later year after Q4 of an earlier one', () => {
    expect(quarterOptions(list)).toEqual(['Q4/2026', 'Q4/2025', 'Q1/2026']);
  });

  it.each([
    ['all, urgent first then newest', {}, ['2', '3', '4', '1']],
    ['open tab', { tab: 'offen' }, ['2', '3']],
    ['finished tab', { tab: 'erledigt' }, ['4', '1']],
    ['one partner', { partnerId: 'p2' }, ['1']],
    ['one quarter', { quarter: 'Q4/2026' }, ['3', '4']],
    ['search any case, umlauts included', { search: '  ärne ÖZ' }, ['3']],
    ['search over first name then last name', { search: 'ali zan' }, ['2']],
    ['newest first', { order: 'neueste' }, ['3', '4', '2', '1']],
    ['by name in German order', { order: 'name' }, ['4', '1', '3', '2']],
  ] as const)('%s', (_, change, expected) => {
    expect(ids(filterRequests(list, { ...INITIAL_FILTER, ...change }, none))).toEqual(expected);
  });

  it('"Nur meine Zuständigkeiten" asks the rule', () => {
    expect(ids(filterRequests(list, { ...INITIAL_FILTER, onlyMine: true }, (r) => r.id === '4'))).toEqual(['4']);
  });

  it('sorting keeps the input unchanged', () => {
    const input = [...list];
    sortRequests(input, 'name');
    expect(ids(input)).toEqual(['1', '2', '3', '4']);
  });
});

describe('keepUnchanged', () => {
  it('hands back the previous list when nothing changed', () => {
    const a = [req('1'), req('2')];
    expect(keepUnchanged(a, [req('1'), req('2')])).toBe(a);
  });

  it('keeps the objects of unchanged entries and takes the changed ones', () => {
    const a = [req('1'), req('2')];
    const next = keepUnchanged(a, [req('1'), req('2', { status: 'issued' }), req('3')]);
    expect(next[0]).toBe(a[0]);
    expect(next[1]).not.toBe(a[1]);
    expect(next.map((r) => r.status)).toEqual(['received', 'issued', 'received']);
  });

  it('a new order is a new list', () => {
    const a = [req('1'), req('2')];
    const next = keepUnchanged(a, [req('2'), req('1')]);
    expect(next).not.toBe(a);
    expect(next[0]).toBe(a[1]);
  });
});
