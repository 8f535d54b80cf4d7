// An action a person starts (a save, a removal, a send): whether it runs, and
// why it failed as the text shown beside it. `run` resolves true once the call
// went through and false after a failure, whose text is the server's own when
// it gives one, else `fallback`. What follows a success belongs inside the
// call, so that the person sees a failure of it too.
//
// A fallback given as a function words every failure itself: a call whose
// failures the server does not word (the desktop program's refusals, a file
// written to disk), or one whose refusal needs the screen's own words.
//
// Where each row of a list starts the same action, `run` takes the row's key,
// and `running` holds it while the call runs, so that only that row waits.
//
// A refusal because the record changed or went meanwhile (a 409 with its
// conflict) is kept as `conflict` besides its text in `error`: a screen that
// says what changed in its own notice, and offers the current state there,
// shows that instead of the error.
import { useCallback, useState } from 'react';
import { conflictOf, errorText, type Conflict } from '../api/client';

export type Fallback = string | ((error: unknown) => string);

export interface Action<K extends string = string> {
  busy: boolean;
  running: K | null;
  error: string | null;
  conflict: Conflict | null;
  setError(text: string | null): void;
  clearConflict(): void;
  run(call: () => Promise<unknown>, fallback: Fallback, key?: K): Promise<boolean>;
}

export function useAction<K extends string = string>(): Action<K> {
  const [running, setRunning] = useState<{ key: K | null } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [conflict, setConflict] = useState<Conflict | null>(null);
  const run = useCallback(async (call: () => Promise<unknown>, fallback: Fallback, key?: K) => {
    setRunning({ key: key ?? null });
    setError(null);
    try {
      await call();
      setConflict(null);
      return true;
    } catch (e) {
      const refused = conflictOf(e);
      setConflict(refused);
      setError(refused ? refused.text : typeof fallback === 'function' ? fallback(e) : errorText(e, fallback));
      return false;
    } finally {
      setRunning(null);
    }
  }, []);
  const clearConflict = useCallback(() => setConflict(null), []);
  return { busy: running !== null, running: running?.key ?? null, error, conflict, setError, clearConflict, run };
}
