// The frame's global search (when it asks, overtaken answers, the menu
// entries it finds) and the sidebar's highlighting of the current entry.
import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { filterMenu, isEntryActive } from './menu';
import { SEARCH_DELAY_MS, useGlobalSearch } from './useGlobalSearch';

const answer = (name: string) => ({ partners: [{ id: name, name }], patients: [], requests: [] });

describe('global search', () => {
  let pending: { q: string; resolve: (r: Response) => void }[];

  beforeEach(() => {
    vi.useFakeTimers();
    pending = [];
    vi.stubGlobal('fetch', (url: string) => {
      const q = new URL(url).searchParams.get('q') ?? '';
      return new Promise<Response>((resolve) => pending.push({ q, resolve }));
    });
  });

  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  const settle = async (i: number) => {
    await act(async () => {
      pending[i].resolve(new Response(JSON.stringify(answer(pending[i].q))));
      await vi.runAllTimersAsync();
    });
  };

  it('asks once, 250 ms after the last keystroke', async () => {
    const { rerender } = renderHook(({ q }) => useGlobalSearch(q, filterMenu(q).length > 0), { initialProps: { q: 'm' } });
    rerender({ q: 'mü' });
    await act(async () => vi.advanceTimersByTime(SEARCH_DELAY_MS - 1));
    expect(pending).toHaveLength(0);
    await act(async () => vi.advanceTimersByTime(1));
    expect(pending.map((p) => p.q)).toEqual(['mü']);
  });

  it('drops an answer overtaken by a newer keystroke', async () => {
    const { result, rerender } = renderHook(({ q }) => useGlobalSearch(q, false), { initialProps: { q: 'mü' } });
    await act(async () => vi.advanceTimersByTime(SEARCH_DELAY_MS));
    rerender({ q: 'mül' });
    await settle(0);
    expect(result.current.result).toBeNull();
    expect(pending.map((p) => p.q)).toEqual(['mü', 'mül']);
    await settle(1);
    expect(result.current.result?.partners[0].name).toBe('mül');
  });

  it.each([
    ['kal', ['Kalender']],
    ['  KAL ', ['Kalender']],
    ['ar', ['Archiv', 'Partner']],
    ['mü', []],
  ])('the menu filter for %j keeps %j', (q, labels) => {
    expect(filterMenu(q).flatMap((g) => g.entries.map((e) => e.label))).toEqual(labels);
  });

  it('"Heute" is highlighted only on the exact path', () => {
    const heute = { label: 'Heute', route: '/' };
    const partner = { label: 'Partner', route: '/partner' };
    expect(isEntryActive(heute, '/')).toBe(true);
    expect(isEntryActive(heute, '/partner')).toBe(false);
    expect(isEntryActive(partner, '/partner/7')).toBe(true);
    expect(isEntryActive(partner, '/partnerschaft')).toBe(false);
  });
});
