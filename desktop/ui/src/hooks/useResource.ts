// Data a screen loads from the server, with its loading and error state.
//
// Contract:
// - `load` runs when the screen opens, whenever `deps` change (after `delayMs`
//   when given) and on `reload()`. It always runs the newest `load` passed in.
// - Only the answer of the newest call is taken: an answer overtaken by a later
//   call (a reload, a change of `deps`, a poll) is dropped, and nothing is set
//   once the screen has gone.
// - `data` keeps the last good answer. A failed load keeps it too and sets
//   `error`: the server's `error` text, or `fallback` (always `fallback` with
//   `fixedError`). The next good answer clears the error.
// - `loading` is on while a loud load runs (the first one, a change of `deps`
//   from the render that changes them, `reload()`); `refresh()` and the
//   `pollMs` timer reload silently, so a list never flashes. A poll is skipped
//   while the previous call still runs, unless that call has outlived
//   `timeoutMs`.
// - `timeoutMs`: a call not answered by then counts as failed (and `offline`);
//   should its answer still come before a newer call is made, it is taken.
// - `offline` says the last failure reached no server at all (no connection,
//   or the time-out), as opposed to a server that answered with an error.
// - `enabled: false` loads nothing and empties `data`, `error` and `loading`.
// - `afterScreenLoads`: the first load waits until the loud loads of the
//   page's other resources (a screen's first lists) and the screen's file
//   have come in, for at most `timeoutMs`: the frame's lists, which no screen
//   shows, then hold up neither the server nor the page while it draws the
//   screen. Polls keep their pace from the opening on.
import { useCallback, useEffect, useRef, useState, type DependencyList } from 'react';
import { ApiError, errorText } from '../api/client';

export const LOAD_FALLBACK = 'Daten konnten nicht geladen werden.';

export interface ResourceOptions {
  fallback?: string;
  fixedError?: boolean;
  pollMs?: number;
  delayMs?: number;
  timeoutMs?: number;
  enabled?: boolean;
  afterScreenLoads?: boolean;
}

export interface Resource<T> {
  data: T | undefined;
  loading: boolean;
  error: string | null;
  offline: boolean;
  // Loud: `loading` goes on while it runs; the shown data stays.
  reload(): Promise<void>;
  // Silent: nothing changes on screen until the answer is there.
  refresh(): Promise<void>;
  // A local change of the shown data (for example after an action's reply).
  setData(update: (current: T | undefined) => T | undefined): void;
  // Forgets the data and drops any call under way.
  clear(): void;
}

interface State<T> {
  data: T | undefined;
  loading: boolean;
  error: string | null;
  offline: boolean;
}

const EMPTY: State<never> = { data: undefined, loading: false, error: null, offline: false };

class LoadTimeout extends Error {}

// Loud loads running on the page and screens whose file is still coming,
// apart from the resources that wait for them; and the waiters.
let screenLoads = 0;
const waiting = new Set<() => void>();

function noteScreenLoad(delta: number): void {
  screenLoads += delta;
  // Checked a task later: a screen whose file came in starts its loads in
  // the same commit that ends the wait for its file.
  if (screenLoads === 0 && waiting.size > 0)
    setTimeout(() => {
      if (screenLoads !== 0) return;
      for (const go of [...waiting]) go();
    });
}

// Resolves once no loud load of a screen runs and no screen's file is being
// fetched, looked at a task after the call, or after `limitMs` at the latest.
function screenLoadsDone(limitMs: number | undefined): { done: Promise<void>; cancel(): void } {
  let go!: () => void;
  const done = new Promise<void>((resolve) => (go = resolve));
  const timers: ReturnType<typeof setTimeout>[] = [];
  const finish = () => {
    waiting.delete(finish);
    timers.forEach(clearTimeout);
    go();
  };
  waiting.add(finish);
  timers.push(setTimeout(() => screenLoads === 0 && finish()));
  if (limitMs !== undefined) timers.push(setTimeout(finish, limitMs));
  return {
    done,
    cancel: () => {
      waiting.delete(finish);
      timers.forEach(clearTimeout);
    },
  };
}

// Counts a screen whose file is still being fetched (the frame's fallback
// while it comes) among the loads that `afterScreenLoads` waits for.
export function useScreenFileLoading(): void {
  useEffect(() => {
    noteScreenLoad(1);
    return () => noteScreenLoad(-1);
  }, []);
}

export function isOfflineFailure(failure: unknown): boolean {
  return failure instanceof LoadTimeout || (failure instanceof ApiError && failure.status === 0);
}

export function useResource<T>(load: () => Promise<T>, deps: DependencyList, options: ResourceOptions = {}): Resource<T> {
  const { fallback = LOAD_FALLBACK, fixedError = false, pollMs, delayMs, timeoutMs, enabled = true, afterScreenLoads = false } = options;
  const [state, setState] = useState<State<T>>({ data: undefined, loading: enabled, error: null, offline: false });

  // A change of `deps` shows as loading in the render that makes it, not a
  // painted frame later when the effect starts the call: the answer for the
  // previous deps must never show as if it were the answer for the new ones
  // (a dialog said "no patients" for the practice just chosen).
  const [depsShown, setDepsShown] = useState<readonly unknown[]>([enabled, ...deps]);
  const depsNow = [enabled, ...deps];
  if (depsNow.length !== depsShown.length || depsNow.some((d, i) => !Object.is(d, depsShown[i]))) {
    setDepsShown(depsNow);
    if (enabled && !delayMs && !state.loading) setState({ ...state, loading: true });
  }

  const loadRef = useRef(load);
  loadRef.current = load;
  const textRef = useRef({ fallback, fixedError });
  textRef.current = { fallback, fixedError };
  const timeoutRef = useRef(timeoutMs);
  timeoutRef.current = timeoutMs;
  const countsAsScreen = useRef(!afterScreenLoads);
  countsAsScreen.current = !afterScreenLoads;

  const alive = useRef(true);
  const generation = useRef(0);
  // When the newest call started, while it runs; null when none runs.
  const runningSince = useRef<number | null>(null);

  const run = useCallback((loud: boolean): Promise<void> => {
    const mine = ++generation.current;
    const current = () => alive.current && generation.current === mine;
    runningSince.current = Date.now();
    if (loud) setState((s) => (s.loading ? s : { ...s, loading: true }));

    const fail = (failure: unknown) => {
      const { fallback: text, fixedError: fixed } = textRef.current;
      setState((s) => ({
        ...s,
        loading: false,
        error: fixed ? text : errorText(failure, text),
        offline: isOfflineFailure(failure),
      }));
    };

    let timer: ReturnType<typeof setTimeout> | undefined;
    const limit = timeoutRef.current;
    if (limit !== undefined) {
      timer = setTimeout(() => {
        if (!current()) return;
        runningSince.current = null;
        fail(new LoadTimeout());
      }, limit);
    }

    let call: Promise<T>;
    try {
      call = loadRef.current();
    } catch (e) {
      call = Promise.reject(e);
    }
    if (loud && countsAsScreen.current) {
      noteScreenLoad(1);
      const ended = () => noteScreenLoad(-1);
      call.then(ended, ended);
    }
    return call.then(
      (data) => {
        clearTimeout(timer);
        if (!current()) return;
        runningSince.current = null;
        setState({ data, loading: false, error: null, offline: false });
      },
      (failure) => {
        clearTimeout(timer);
        if (!current()) return;
        runningSince.current = null;
        fail(failure);
      },
    );
  }, []);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    if (!enabled) {
      generation.current++;
      runningSince.current = null;
      setState((s) => (s.data === undefined && !s.loading && !s.error ? s : EMPTY));
      return;
    }
    let delay: ReturnType<typeof setTimeout> | undefined;
    let wait: ReturnType<typeof screenLoadsDone> | undefined;
    if (delayMs) {
      // An answer to the previous deps must not land while this one waits.
      generation.current++;
      runningSince.current = null;
      delay = setTimeout(() => run(true), delayMs);
    } else if (afterScreenLoads) {
      generation.current++;
      runningSince.current = null;
      const waited = screenLoadsDone(timeoutRef.current);
      wait = waited;
      void waited.done.then(() => {
        if (wait === waited) void run(true);
      });
    } else {
      run(true);
    }
    let poll: ReturnType<typeof setInterval> | undefined;
    if (pollMs) {
      poll = setInterval(() => {
        const since = runningSince.current;
        const limit = timeoutRef.current;
        if (since !== null && (limit === undefined || Date.now() - since < limit)) return;
        run(false);
      }, pollMs);
    }
    return () => {
      clearTimeout(delay);
      wait?.cancel();
      wait = undefined;
      clearInterval(poll);
    };
    // `deps` stand for what `load` reads; the newest `load` is in loadRef.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [enabled, pollMs, delayMs, afterScreenLoads, run, ...deps]);

  const reload = useCallback(() => run(true), [run]);
  const refresh = useCallback(() => run(false), [run]);
  const setData = useCallback((update: (current: T | undefined) => T | undefined) => {
    setState((s) => ({ ...s, data: update(s.data) }));
  }, []);
  const clear = useCallback(() => {
    generation.current++;
    runningSince.current = null;
    setState(EMPTY);
  }, []);

  return { ...state, reload, refresh, setData, clear };
}
