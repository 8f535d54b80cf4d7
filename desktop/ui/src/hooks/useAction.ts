// An action a person starts (a save, a removal, a send): whether it runs, and
// why it failed as the text shown beside it. `run` resolves true once the call
// went through and false after a failure, whose text is the server's own when
// it gives one, else `fallback`. What follows a success belongs inside the
// call, so that the person sees a failure of it too.
//
// A refusal because the record changed or went meanwhile (a 409 with its
// conflict) is kept as `conflict` besides its text in `error`: a screen that
// says what changed in its own notice, and offers the current state there,
// shows that instead of the error.
import { useCallback, useState } from 'react';
import { conflictOf, errorText, type Conflict } from '../api/client';

export interface Action {
  busy: boolean;
  error: string | null;
  conflict: Conflict | null;
  setError(text: string | null): void;
  clearConflict(): void;
  run(call: () => Promise<unknown>, fallback: string): Promise<boolean>;
}

export function useAction(): Action {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [conflict, setConflict] = useState<Conflict | null>(null);
  const run = useCallback(async (call: () => Promise<unknown>, fallback: string) => {
    setBusy(true);
    setError(null);
    try {
      await call();
      setConflict(null);
      return true;
    } catch (e) {
      const refused = conflictOf(e);
      setConflict(refused);
      setError(refused ? refused.text : errorText(e, fallback));
      return false;
    } finally {
      setBusy(false);
    }
  }, []);
  const clearConflict = useCallback(() => setConflict(null), []);
  return { busy, error, conflict, setError, clearConflict, run };
}
