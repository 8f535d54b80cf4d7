// Loading data for a screen: overtaken answers dropped, nothing after the
// screen is gone, quiet reloads, polls, fixed error texts and delayed asks.
import { act, renderHook } from '@testing-library/react';
import { useLayoutEffect } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../api/client';
import { useResource } from './useResource';

// Calls whose answers the test hands out in any order.
function calls<T>() {
  const pending: { resolve: (v: T) => void; reject: (e: unknown) => void }[] = [];
  const load = () => new Promise<T>((resolve, reject) => pending.push({ resolve, reject }));
  return { pending, load };
}

const settle = () => act(async () => {});

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('useResource', () => {
  it('drops an answer overtaken by a newer call, whichever order they arrive in', async () => {
    const { pending, load } = calls<string>();
    const { result, rerender } = renderHook(({ q }) => useResource(load, [q]), { initialProps: { q: 'a' } });
    expect(result.current.loading).toBe(true);
    rerender({ q: 'b' });
    act(() => {
      void result.current.reload();
    });
    expect(pending).toHaveLength(3);

    pending[2].resolve('dritte');
    await settle();
    expect(result.current.data).toBe('dritte');
    pending[0].resolve('erste');
    pending[1].reject(new ApiError(500, { error: 'kaputt' }, 'HTTP 500'));
    await settle();
    expect(result.current).toMatchObject({ data: 'dritte', error: null, loading: false });
  });

  it('a change of deps or switching on is loading from the render that makes it, never showing the old answer as the new one', async () => {
    const { pending, load } = calls<string>();
    const committed: { q: string; on: boolean; loading: boolean; data: string | undefined }[] = [];
    const { result, rerender } = renderHook(
      ({ q, on }) => {
        const r = useResource(load, [q], { enabled: on });
        useLayoutEffect(() => {
          committed.push({ q, on, loading: r.loading, data: r.data });
        });
        return r;
      },
      { initialProps: { q: 'a', on: true } },
    );
    pending[0].resolve('für a');
    await settle();
    committed.length = 0;
    rerender({ q: 'b', on: true });
    rerender({ q: 'b', on: false });
    rerender({ q: 'c', on: true });
    expect(committed.filter((c) => c.on && !c.loading)).toEqual([]);
    pending[pending.length - 1].resolve('für c');
    await settle();
    expect(result.current).toMatchObject({ data: 'für c', loading: false });
  });

  it('once the screen has gone: no further call, nothing set', async () => {
    const { pending, load } = calls<string>();
    const errors = vi.spyOn(console, 'error');
    const { result, unmount } = renderHook(() => useResource(load, [], { pollMs: 1000, timeoutMs: 1500 }));
    pending[0].resolve('erste');
    await settle();
    await act(async () => vi.advanceTimersByTime(1000));
    expect(pending).toHaveLength(2);
    const before = result.current;
    unmount();
    pending[1].resolve('spät');
    await settle();
    await act(async () => vi.advanceTimersByTime(5000));
    expect(pending).toHaveLength(2);
    expect(result.current).toBe(before);
    expect(errors).not.toHaveBeenCalled();
  });

  it('a silent reload keeps the shown data and never turns loading on; a failed one keeps it too', async () => {
    const { pending, load } = calls<string[]>();
    const seen: boolean[] = [];
    const { result } = renderHook(() => {
      const r = useResource(load, [], { pollMs: 3000 });
      seen.push(r.loading);
      return r;
    });
    pending[0].resolve(['Anna']);
    await settle();
    seen.length = 0;

    await act(async () => vi.advanceTimersByTime(3000));
    expect(pending).toHaveLength(2);
    expect(result.current.data).toEqual(['Anna']);
    pending[1].reject(new ApiError(503, { error: 'Server ist gesperrt' }, 'HTTP 503'));
    await settle();
    expect(result.current).toMatchObject({ data: ['Anna'], error: 'Server ist gesperrt', offline: false });

    await act(async () => vi.advanceTimersByTime(3000));
    pending[2].resolve(['Anna', 'Bernd']);
    await settle();
    expect(result.current).toMatchObject({ data: ['Anna', 'Bernd'], error: null });
    expect(seen).not.toContain(true);
  });

  it('a poll waits for the call still running, until that one has outlived the time-out', async () => {
    const { pending, load } = calls<number>();
    const { result } = renderHook(() => useResource(load, [], { pollMs: 1000, timeoutMs: 2500 }));
    await act(async () => vi.advanceTimersByTime(2000));
    expect(pending).toHaveLength(1);
    await act(async () => vi.advanceTimersByTime(500));
    expect(result.current).toMatchObject({ offline: true, error: 'Daten konnten nicht geladen werden.' });
    await act(async () => vi.advanceTimersByTime(500));
    expect(pending).toHaveLength(2);
    // The hung call answers after all: overtaken, so dropped.
    pending[0].resolve(1);
    await settle();
    expect(result.current.data).toBeUndefined();
    pending[1].resolve(2);
    await settle();
    expect(result.current).toMatchObject({ data: 2, offline: false, error: null });
  });

  it.each([
    ['no connection', new ApiError(0, null, 'Failed to fetch'), 'Daten konnten nicht geladen werden.', true],
    ['a server text', new ApiError(423, { error: 'Annahmeschluss erreicht' }, 'HTTP 423'), 'Annahmeschluss erreicht', false],
    ['no server text', new ApiError(500, 'x', 'HTTP 500'), 'Daten konnten nicht geladen werden.', false],
  ])('error text for %s', async (_name, failure, text, offline) => {
    const { result } = renderHook(() => useResource(() => Promise.reject(failure), []));
    await settle();
    expect(result.current).toMatchObject({ error: text, offline, loading: false });
  });

  it('a fixed error text ignores the server\'s', async () => {
    const failure = new ApiError(500, { error: 'intern' }, 'HTTP 500');
    const { result } = renderHook(() =>
      useResource(() => Promise.reject(failure), [], { fallback: 'Kalender konnte nicht geladen werden.', fixedError: true }),
    );
    await settle();
    expect(result.current.error).toBe('Kalender konnte nicht geladen werden.');
  });

  it('waits delayMs after the last change; switching off empties it', async () => {
    const { pending, load } = calls<string>();
    const { result, rerender } = renderHook(({ q, on }) => useResource(load, [q], { delayMs: 250, enabled: on }), {
      initialProps: { q: 'mü', on: true },
    });
    await act(async () => vi.advanceTimersByTime(200));
    rerender({ q: 'mül', on: true });
    await act(async () => vi.advanceTimersByTime(249));
    expect(pending).toHaveLength(0);
    await act(async () => vi.advanceTimersByTime(1));
    expect(pending).toHaveLength(1);
    pending[0].resolve('Treffer');
    await settle();
    expect(result.current.data).toBe('Treffer');
    rerender({ q: 'k', on: false });
    expect(result.current).toMatchObject({ data: undefined, loading: false, error: null });
  });
});
