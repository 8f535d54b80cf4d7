// An action a person starts (a save, a removal, a send): whether it runs, and
// why it failed as the text shown beside it. `run` resolves true once the call
// went through and false after a failure, whose text is the server's own when
// it gives one, else `fallback`. What follows a success belongs inside the
// call, so that the person sees a failure of it too.
import { useCallback, useState } from 'react';
import { errorText } from '../api/client';

export interface Action {
  busy: boolean;
  error: string | null;
  setError(text: string | null): void;
  run(call: () => Promise<unknown>, fallback: string): Promise<boolean>;
}

export function useAction(): Action {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = useCallback(async (call: () => Promise<unknown>, fallback: string) => {
    setBusy(true);
    setError(null);
    try {
      await call();
      return true;
    } catch (e) {
      setError(errorText(e, fallback));
      return false;
    } finally {
      setBusy(false);
    }
  }, []);
  return { busy, error, setError, run };
}
