// The appointment dialog's record, form and calls. Decisions keep the dialog
// open with the returned record; a save or a removal closes it.
import { useState } from 'react';
import { kalenderApi } from '../../api';
import { errorText } from '../../api/client';
import type { KalenderTerminReply } from '../../api/types';
import { useResource } from '../../hooks/useResource';
import { requestBadgeRefresh } from '../../lib/badgeRefresh';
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
  const [form, setForm] = useState<AppointmentForm>(() => newForm(preselected));
  const [editing, setEditing] = useState(id === null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const record = useResource(
    async () => {
      const a = await kalenderApi.get(id!);
      setForm(formOf(a));
      return a;
    },
    [id],
    { enabled: id !== null, fallback: 'Termin konnte nicht geladen werden.', fixedError: true },
  );

  async function call<T>(run: () => Promise<T>, fallback: string, after: (value: T) => void) {
    setBusy(true);
    setError(null);
    try {
      after(await run());
    } catch (e) {
      setError(errorText(e, fallback));
    } finally {
      setBusy(false);
    }
  }

  const done = () => {
    onChanged();
    onClose();
  };
  const decided = (a: KalenderTerminReply) => {
    record.setData(() => a);
    setForm(formOf(a));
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
