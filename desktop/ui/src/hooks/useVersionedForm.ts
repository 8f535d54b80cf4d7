// The form of a dialog that edits a stored record, and the record it follows
// while it is open.
//
// Contract:
// - `base` is the record the form was made from; a save sends its version
//   (`save` hands the call its `Write` with it), so the server refuses the save when someone
//   else changed or deleted the record meanwhile. The save and its refusal
//   go through hooks/useVersionedAction, as every action on a shown record.
// - `latest` is the record as the screen's newest load has it (undefined while
//   none is known, null once it is gone). When it is later than the base,
//   `notice` says so before the person saves (in the words of `describe`
//   when given, else when); a refused save says it from the server's reply,
//   which names who and when.
// - `loadCurrent` takes the record as stored now for the new base: every field
//   the person changed keeps what they typed, every other one shows the
//   current value (lib/versions.ts); a field changed both here and there is
//   named (by `labels`), so that the person checks it before saving.
// - A record deleted meanwhile cannot be saved back: `gone` holds, and stays.
// - `wrote` takes the record as the dialog's own save stored it for the new
//   base, the form as typed; `adopt` takes a record the page itself got (a
//   decision's reply, or what the dialog shows while nothing is typed) as
//   base and form; `reset` gives the form of the base again ("Abbrechen").
// - With `keepAs`, the base and the form are kept under that key for the
//   login session (hooks/useKeptState), so a form left open comes back with
//   the version it was made from; `forget` drops them.
import { useState } from 'react';
import type { Write } from '../api/client';
import { shallowEqual } from '../lib/shallowEqual';
import { changedBothWays, changedText, isNewer, rebase } from '../lib/versions';
import { useKeptState } from './useKeptState';
import type { Fallback } from './useAction';
import { useVersionedAction } from './useVersionedAction';

export const DELETED_MEANWHILE = 'Inzwischen gelöscht: Dieser Eintrag wurde entfernt und kann nicht mehr gespeichert werden.';
export const NOT_SAVED_YET = 'Ihre Eingaben sind noch nicht gespeichert: Laden Sie den aktuellen Stand, um sie darauf zu übertragen.';
export const changedMeanwhile = (at: string) => `${changedText(at)} ${NOT_SAVED_YET}`;
export const changedBothText = (names: readonly string[]) =>
  `Aktueller Stand geladen. Auch dort geändert: ${names.join(', ')}. In ${names.length === 1 ? 'diesem Feld steht' : 'diesen Feldern steht'} Ihre Eingabe – bitte vor dem Speichern prüfen.`;

export interface Versioned {
  updated_at: string;
}

export function useVersionedForm<R extends Versioned, F extends object>({
  stored,
  latest,
  formOf,
  labels,
  initial,
  fetchCurrent,
  describe,
  keepAs = null,
}: {
  stored: R | null;
  latest?: R | null;
  formOf: (record: R) => F;
  labels: Record<keyof F, string>;
  initial: () => F;
  fetchCurrent: () => Promise<R | null>;
  describe?: (base: R, latest: R) => string;
  keepAs?: string | null;
}) {
  const [kept, setKept, forget] = useKeptState<{ base: R | null; form: F }>(
    keepAs,
    { base: stored, form: stored ? formOf(stored) : initial() },
    // Typed work is a form that differs from what it was made from.
    (k) => !shallowEqual(k.form, k.base ? formOf(k.base) : initial()),
  );
  const { base, form } = kept;
  const setBase = (next: R | null) => setKept((k) => ({ ...k, base: next }));
  const setForm = (next: F | ((typed: F) => F)) =>
    setKept((k) => ({ ...k, form: typeof next === 'function' ? (next as (typed: F) => F)(k.form) : next }));
  const [gone, setGone] = useState(false);
  const [loading, setLoading] = useState(false);
  const [merged, setMerged] = useState<string | null>(null);

  // The record as stored now becomes the base; what was typed stays.
  async function takeCurrent() {
    if (!base) return;
    setLoading(true);
    try {
      const current = await fetchCurrent();
      if (!current) {
        setGone(true);
        return;
      }
      const [before, now] = [formOf(base), formOf(current)];
      const both = changedBothWays(before, form, now);
      setMerged(both.length > 0 ? changedBothText(both.map((k) => labels[k])) : null);
      setForm((typed) => rebase(before, typed, now));
      setBase(current);
    } finally {
      setLoading(false);
    }
  }

  const listedGone = !!base && (gone || latest === null);
  const movedOn = !!base && !!latest && isNewer(latest.updated_at, base.updated_at);
  const action = useVersionedAction({
    version: base?.updated_at,
    load: listedGone ? undefined : takeCurrent,
    notice: listedGone
      ? DELETED_MEANWHILE
      : movedOn
        ? (describe?.(base!, latest!) ?? changedMeanwhile(latest!.updated_at))
        : merged,
    offerLoad: !listedGone && movedOn,
    said: 'Gespeichert.',
  });
  const deleted = listedGone || action.conflict?.kind === 'deleted';

  return {
    base,
    form,
    setForm,
    set: (patch: Partial<F>) => setForm((f) => ({ ...f, ...patch })),
    busy: action.busy,
    // A refusal for a change or deletion meanwhile is the notice's.
    error: action.error,
    deleted,
    // What ChangedNotice shows: the notice and, where the record is still
    // there and differs from the base, the offer to load it.
    changed: { ...action.changed, loading },
    save: (call: (write: Write) => Promise<unknown>, fallback: Fallback) => {
      setMerged(null);
      return action.run(call, fallback);
    },
    wrote: setBase,
    adopt: (record: R) => {
      setKept({ base: record, form: formOf(record) });
      setMerged(null);
      action.clearConflict();
    },
    reset: () => {
      setForm(base ? formOf(base) : initial());
      setMerged(null);
    },
    forget,
  };
}
