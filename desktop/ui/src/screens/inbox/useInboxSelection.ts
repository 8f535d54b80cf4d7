// The administrators' selection of requests. It survives the reloads, ids
// that disappeared included; but what it counts and deletes are only the
// selected requests of the latest load, so a request archived or deleted
// meanwhile is never deleted unseen.
import { useCallback, useMemo, useRef, useState } from 'react';
import { ApiError, requestsApi } from '../../api';
import { useAction } from '../../hooks/useAction';

export const DELETE_FAILED = 'Löschen fehlgeschlagen.';

export function useInboxSelection(shownIds: ReadonlySet<string>) {
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const deletion = useAction('Gelöscht.');
  const latest = useRef(shownIds);
  latest.current = shownIds;

  const chosen = useMemo(() => [...selected].filter((id) => shownIds.has(id)), [selected, shownIds]);

  const toggle = useCallback((id: string) => {
    setSelected((s) => {
      const next = new Set(s);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  }, []);

  // Each id changes on its own: some selected, some not, flips both ways.
  const flip = useCallback((ids: string[]) => {
    setSelected((s) => {
      const next = new Set(s);
      for (const id of ids) {
        if (next.has(id)) next.delete(id);
        else next.add(id);
      }
      return next;
    });
  }, []);

  const clear = useCallback(() => setSelected(new Set()), []);

  // Deletes the chosen requests one after the other, those still listed when
  // the deletion starts (a reload may come while the question is open). One
  // that is already gone (404) is what was wanted and does not stop the
  // others; a refusal stops the rest, and stays as `failure`.
  const remove = (ids: readonly string[]) =>
    deletion.run(async (write) => {
      for (const id of ids.filter((i) => latest.current.has(i))) {
        await requestsApi.remove(id, write(id)).catch((e: unknown) => {
          if (!(e instanceof ApiError && e.status === 404)) throw e;
        });
      }
      setSelected(new Set());
    }, DELETE_FAILED);

  return { selected, chosen, toggle, flip, clear, remove, deleting: deletion.busy, failure: deletion.error };
}
