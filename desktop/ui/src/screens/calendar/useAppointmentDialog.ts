// The appointment dialog's record, form and calls. Decisions keep the dialog
// open with the returned record; a save or a removal closes it.
//
// The form shows the record (or, for a new appointment, the preselected
// start) until it is edited; from then on the entries are kept for the login
// session, so an appointment being written or edited comes back when the
// calendar is shown again. `close` forgets them.
import { useState } from 'react';
import { kalenderApi } from '../../api';
import { errorText } from '../../api/client';
import type { KalenderTerminReply } from '../../api/types';
import { useKeptState } from '../../hooks/useKeptState';
import { useResource } from '../../hooks/useResource';
import { requestBadgeRefresh } from '../../lib/badgeRefresh';
import { shallowEqual } from '../../lib/shallowEqual';
import { createBody, editBody, fieldMoment, fieldTimes, formOf, newForm, withAllDay, type AppointmentForm } from './calendarRules';

const ACTION_FAILED = 'Aktion konnte nicht gespeichert werden.';

export function useAppointmentDialog({
  id,
  preselected,
  onChanged,
  onClose,
}: {
  id: string | null;
  preselected: Date;
  onChanged: () => void;
  onClose: () => void;
}) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const record = useResource(() => kalenderApi.get(id!), [id], {
    enabled: id !== null,
    fallback: 'Termin konnte nicht geladen werden.',
    fixedError: true,
  });
  const [edit, setEdit, forget] = useKeptState<{ form: AppointmentForm } | null>(`kalender.termin:${id ?? 'neu'}`, null);
  // What the form opened with: the record, or the new appointment's defaults.
  const opened = record.data ? formOf(record.data) : newForm(preselected);
  const form = edit?.form ?? opened;
  const editing = id === null || edit !== null;
  const setForm = (next: AppointmentForm | ((f: AppointmentForm) => AppointmentForm)) =>
    setEdit((e) => ({ form: typeof next === 'function' ? next(e?.form ?? opened) : next }));
  const setEditing = (on: boolean) => (on ? setEdit({ form: opened }) : forget());

  // Whether the call went through; a failure keeps what was typed for it.
  async function call<T>(run: () => Promise<T>, fallback: string, after: (value: T) => void): Promise<boolean> {
    setBusy(true);
    setError(null);
    try {
      after(await run());
      return true;
    } catch (e) {
      setError(errorText(e, fallback));
      return false;
    } finally {
      setBusy(false);
    }
  }

  const close = () => {
    forget();
    onClose();
  };
  const done = () => {
    onChanged();
    close();
  };
  const decided = (a: KalenderTerminReply) => {
    record.setData(() => a);
    onChanged();
    requestBadgeRefresh();
  };

  // A stored appointment keeps its stored times, shown as the box asks.
  const setAllDay = (on: boolean) => {
    const stored = record.data;
    setForm((f) => (stored ? { ...f, ganztaegig: on, ...fieldTimes(stored, on) } : withAllDay(f, on)));
  };

  return {
    record,
    form,
    setForm,
    setAllDay,
    editing,
    setEditing,
    // Entries that differ from what the form opened with.
    changed: editing && !shallowEqual(form, opened),
    close,
    busy,
    error,
    save: () =>
      call(
        () => (id === null ? kalenderApi.erstellen(createBody(form)) : kalenderApi.bearbeiten(id, editBody(form))),
        'Termin konnte nicht gespeichert werden.',
        done,
      ),
    confirm: () => call(() => kalenderApi.bestaetigen(id!), ACTION_FAILED, decided),
    counter: (start: string, ende: string) =>
      call(() => kalenderApi.vorschlagen(id!, fieldMoment(start)!, fieldMoment(ende)!), ACTION_FAILED, decided),
    reject: (grund: string) => call(() => kalenderApi.ablehnen(id!, grund.trim() || undefined), ACTION_FAILED, decided),
    remove: (shared: boolean) =>
      call<unknown>(() => (shared ? kalenderApi.stornieren(id!) : kalenderApi.loeschen(id!)), 'Termin konnte nicht entfernt werden.', () => {
        requestBadgeRefresh();
        done();
      }),
  };
}
