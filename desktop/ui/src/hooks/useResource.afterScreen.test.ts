// The frame's lists wait for the screen's file and first loads before their
// own first load. A file of its own: the loads that other tests leave open
// would count as a screen's still running.
import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { useResource, useScreenFileLoading } from './useResource';

function calls<T>() {
  const pending: { resolve: (v: T) => void }[] = [];
  const load = () => new Promise<T>((resolve) => pending.push({ resolve }));
  return { pending, load };
}

const settle = () => act(async () => {});

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

it("afterScreenLoads waits for the screen's file and its first loads, at most its time-out, and polls from the opening on", async () => {
  const screen = calls<string>();
  const frame = calls<string>();
  const fileComing = renderHook(() => useScreenFileLoading());
  const { result } = renderHook(() => useResource(frame.load, [], { afterScreenLoads: true, pollMs: 15_000, timeoutMs: 8_000 }));
  await act(async () => vi.advanceTimersByTime(10));
  expect(frame.pending).toHaveLength(0);
  // The file came: the screen starts its first load in the same commit.
  renderHook(() => useResource(screen.load, []));
  fileComing.unmount();
  await act(async () => vi.advanceTimersByTime(10));
  expect(frame.pending).toHaveLength(0);
  screen.pending[0].resolve('Liste');
  await settle();
  await act(async () => vi.advanceTimersByTime(0));
  expect(frame.pending).toHaveLength(1);
  frame.pending[0].resolve('Zähler');
  await settle();
  expect(result.current.data).toBe('Zähler');
  await act(async () => vi.advanceTimersByTime(15_000 - 10 - 10));
  expect(frame.pending).toHaveLength(2);

  // A screen load that does not end holds the first load up to the time-out only.
  const late = calls<string>();
  renderHook(() => useResource(screen.load, []));
  renderHook(() => useResource(late.load, [], { afterScreenLoads: true, timeoutMs: 8_000 }));
  await act(async () => vi.advanceTimersByTime(7_999));
  expect(late.pending).toHaveLength(0);
  await act(async () => vi.advanceTimersByTime(1));
  expect(late.pending).toHaveLength(1);
});
