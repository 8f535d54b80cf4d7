// State that outlives its screen for the login session: like `useState`, but
// each value set is also kept under `key` in the page's memory
// (lib/keptWork), and a screen shown again starts from what was kept. When
// `key` changes, the value kept under the new key (or `initial`) is taken.
// Setting `initial` again, or calling `drop`, forgets the key, so an unused
// form leaves nothing behind. A `key` of null keeps nothing: the hook is then
// plain state, for callers whose form is kept only on some screens.
//
// `typed` tells of a value kept whether it holds typed work, which closing
// the window or the tab asks before it drops; by default every value other
// than `initial` does. Where a screen stands (an open dialog) answers false.
import { useCallback, useRef, useState } from 'react';
import { keepWork, keptWork } from '../lib/keptWork';

const keptAt = <T>(key: string | null) => (key === null ? undefined : keptWork<T>(key));

export const NO_TYPED_WORK = () => false;

export function useKeptState<T>(key: string | null, initial: T, typed: (value: T) => boolean = () => true) {
  const [state, setState] = useState<{ key: string | null; value: T }>(() => ({ key, value: keptAt<T>(key) ?? initial }));
  const first = useRef(initial);
  first.current = initial;
  const typedOf = useRef(typed);
  typedOf.current = typed;
  const current = state.key === key ? state.value : (keptAt<T>(key) ?? initial);
  const latest = useRef({ key, value: current });
  latest.current = { key, value: current };

  const set = useCallback(
    (next: T | ((was: T) => T)) => {
      const { key: at, value: was } = latest.current;
      const value = typeof next === 'function' ? (next as (was: T) => T)(was) : next;
      latest.current = { key: at, value };
      if (at !== null) keepWork(at, Object.is(value, first.current) ? undefined : value, typedOf.current(value));
      setState({ key: at, value });
    },
    [],
  );
  const drop = useCallback(() => {
    const { key: at } = latest.current;
    if (at !== null) keepWork(at, undefined);
    latest.current = { key: at, value: first.current };
    setState({ key: at, value: first.current });
  }, []);

  return [current, set, drop] as const;
}
