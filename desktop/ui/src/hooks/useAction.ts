// An action a person starts (a save, a removal, a send): whether it runs, and
// why it failed as the text shown beside it. `run` resolves true once the call
// went through and false after a failure, whose text is the server's or the
// desktop program's own when it gives one (api/client `errorText`), else
// `fallback`. What follows a success belongs inside the call, so that the
// person sees a failure of it too.
//
// A fallback given as a function words every failure itself: a call whose
// refusal needs the screen's own words.
//
// Where each row of a list starts the same action, `run` takes the row's key.
// Each row runs on its own: `running` holds the keys of the rows whose call
// runs, and a press on a row whose call still runs does nothing (resolves
// false); without a key the action is one row of its own.
//
// What an action writes is done once, however often it is sent: the call
// gets `write`, which gives each write it makes its `Write` (lib/writeKeys)
// to hand to the API method, named by its part (a file after the record,
// say; the action's one write needs none), with the version it is made from
// where it saves a shown record. A failure keeps the keys, so that pressing
// again retries the same writes, and the server answers one that went
// through, its answer lost, with that answer; a success, or a key the
// server knows for other entries, lets them go.
//
// A refusal because the record changed or went meanwhile (a 409 with its
// conflict) is kept as `conflict` besides its text in `error`: a screen that
// says what changed in its own notice, and offers the current state there,
// shows that instead of the error.
//
// `said` is what a success says aloud in the page's live region (a save, a
// send, a removal; by the row's key where rows do different work); its
// failure is said where it is shown (ActionError).
import { useCallback, useRef, useState } from 'react';
import { conflictOf, errorText, keyUsedBefore, type Conflict } from '../api/client';
import { announce } from '../lib/announce';
import { WriteKeys, type Write } from '../lib/writeKeys';

export type Fallback = string | ((error: unknown) => string);

export type Said<K extends string = string> = string | ((key: K | undefined) => string | null);

// The action's write named `part` (none for its one write), made from
// `version` where it saves a shown record.
export type WriteOf = (part?: string, version?: string) => Write;

export interface Action<K extends string = string> {
  busy: boolean;
  running: ReadonlySet<K>;
  error: string | null;
  conflict: Conflict | null;
  setError(text: string | null): void;
  clearConflict(): void;
  run(call: (write: WriteOf) => Promise<unknown>, fallback: Fallback, key?: K): Promise<boolean>;
}

const NOTHING_RUNS: ReadonlySet<never> = new Set();
// The row of an action that names none.
const WHOLE = Symbol('whole');

export function useAction<K extends string = string>(said?: Said<K>): Action<K> {
  const [running, setRunning] = useState<{ rows: ReadonlySet<K>; whole: boolean }>({ rows: NOTHING_RUNS, whole: false });
  const [error, setError] = useState<string | null>(null);
  const [conflict, setConflict] = useState<Conflict | null>(null);
  // Rows whose call runs, known at once (state shows them a render later).
  const runs = useRef(new Set<K | typeof WHOLE>());
  // The keys of each row's action not yet done, by part.
  const open = useRef(new Map<K | typeof WHOLE, WriteKeys<string>>());
  const saying = useRef(said);
  saying.current = said;

  const run = useCallback(async (call: (write: WriteOf) => Promise<unknown>, fallback: Fallback, key?: K) => {
    const row = key ?? WHOLE;
    if (runs.current.has(row)) return false;
    const show = () =>
      setRunning({ rows: new Set([...runs.current].filter((r): r is K => r !== WHOLE)), whole: runs.current.has(WHOLE) });
    runs.current.add(row);
    show();
    const keys = open.current.get(row) ?? new WriteKeys<string>();
    open.current.set(row, keys);
    const write: WriteOf = (part = '', version) => keys.of(part, version);
    setError(null);
    try {
      await call(write);
      open.current.delete(row);
      setConflict(null);
      const text = typeof saying.current === 'function' ? saying.current(key) : saying.current;
      if (text) announce(text);
      return true;
    } catch (e) {
      if (keyUsedBefore(e)) open.current.delete(row);
      const refused = conflictOf(e);
      setConflict(refused);
      setError(refused ? refused.text : typeof fallback === 'function' ? fallback(e) : errorText(e, fallback));
      return false;
    } finally {
      runs.current.delete(row);
      show();
    }
  }, []);
  const clearConflict = useCallback(() => setConflict(null), []);
  return {
    busy: running.whole || running.rows.size > 0,
    running: running.rows,
    error,
    conflict,
    setError,
    clearConflict,
    run,
  };
}
