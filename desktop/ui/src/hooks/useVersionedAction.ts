// Actions on a stored record the page shows (a detail, the record a dialog
// edits): the page's one way to send a save with the version it was made
// from, and to meet the refusal when someone else changed or deleted the
// record meanwhile (a 409 with its conflict, read by useAction).
//
// Contract:
// - `version` is the `updated_at` of the record as shown now; `run` hands
//   the call its `Write` with it, which the API method sends (If-Match). The
//   version the reply names is the page's own, so `seen` never reports it as
//   someone else's change.
// - `seen` says that a later version arrived which the page did not make,
//   worded by `describe` from what is shown then (without `describe`,
//   nothing is said); the next action clears it.
// - `conflict` is the refusal of the last action, when it was one. `error`
//   is the failure of an action for any other reason.
// - `changed` is what ChangedNotice shows: the refusal's text (naming who and
//   when, where the server knows), else `notice` (the caller's own words on
//   the record), else `seen`; and the offer to load the current state with
//   `load` after a refusal for a change (not a deletion), or without a
//   refusal where `offerLoad` says so. Once `load` went through, the refusal
//   is dropped; a `load` that fails keeps it, and its failure is the error.
import { useState } from 'react';
import { errorText, type Write } from '../api/client';
import { useAction, type Fallback } from './useAction';
import { useSeenChange } from './useSeenChange';

export const LOAD_FAILED = 'Der aktuelle Stand konnte nicht geladen werden.';

function versionOf(reply: unknown): string | undefined {
  const version = reply && typeof reply === 'object' ? (reply as { updated_at?: unknown }).updated_at : undefined;
  return typeof version === 'string' ? version : undefined;
}

export function useVersionedAction({
  version,
  describe,
  load,
  notice = null,
  offerLoad = false,
  said,
}: {
  version: string | undefined;
  describe?: () => string;
  load?: () => Promise<unknown>;
  notice?: string | null;
  offerLoad?: boolean;
  said?: string;
}) {
  const action = useAction(said);
  const change = useSeenChange(version, describe ?? null);
  const [loadFailed, setLoadFailed] = useState<string | null>(null);
  const conflict = action.conflict;

  async function loadCurrent() {
    setLoadFailed(null);
    action.setError(null);
    try {
      await load?.();
      action.clearConflict();
    } catch (e) {
      setLoadFailed(errorText(e, LOAD_FAILED));
    }
  }

  return {
    busy: action.busy,
    error: loadFailed ?? (conflict ? null : action.error),
    conflict,
    clearConflict: action.clearConflict,
    // `then` runs after the call went through, with its reply; its failure is
    // the action's as well.
    run<R>(call: (write: Write) => Promise<R>, fallback: Fallback, then?: (reply: R) => unknown): Promise<boolean> {
      change.clear();
      setLoadFailed(null);
      return action.run(async (write) => {
        const reply = await call(write('', version));
        change.mine(versionOf(reply));
        await then?.(reply);
      }, fallback);
    },
    changed: {
      text: conflict?.text ?? notice ?? change.seen,
      onLoad: load && (conflict ? conflict.kind === 'changed' : offerLoad) ? loadCurrent : undefined,
    },
  };
}
