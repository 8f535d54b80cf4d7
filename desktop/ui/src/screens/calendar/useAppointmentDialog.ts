// The appointment dialog's record, form and calls. Decisions keep the dialog
// open with the returned record; a save or a removal closes it.
//
// An existing appointment is asked for again every 15 s while the dialog is
// open, as the frame polls its lists, and every call sends the version the
// dialog shows. While only its details are shown, a newer state (the practice
// cancelled, proposed, decided) replaces them at once and `seen` says what
// changed; while its form is open, the form stays as typed and the notice
// offers the current state. "Abbrechen" gives the form of the stored record.
//
// The form and the version it was made from are kept for the login session
// while the dialog is open, so an appointment being written or edited comes
// back when the calendar is shown again. `close` forgets them.
import { useEffect, useRef, useState } from 'react';
import { auditApi, kalenderApi } from '../../api';
import type { KalenderTerminReply } from '../../api/types';
import { NO_TYPED_WORK, useKeptState } from '../../hooks/useKeptState';
import { useResource } from '../../hooks/useResource';
import { useVersionedForm } from '../../hooks/useVersionedForm';
import { requestBadgeRefresh } from '../../lib/badgeRefresh';
import { isNewer } from '../../lib/versions';
import { shallowEqual } from '../../lib/shallowEqual';
import { APPOINTMENT_FIELDS, createBody, editBody, fieldMoment, fieldTimes, formOf, newForm, withAllDay, type AppointmentForm } from './appointmentFormRules';
import { appointmentChange } from './appointmentStatus';

const ACTION_FAILED = 'Aktion konnte nicht gespeichert werden.';
export const APPOINTMENT_FOLLOW_MS = 15_000;

// Who changed the appointment since `before`: the newest entry of the
// organisation's own trail for it names the colleague; a shared appointment
// changed without one was changed by the practice. Unknown when the trail
// cannot be read.
async function changerOf(before: KalenderTerminReply, after: KalenderTerminReply): Promise<string | null> {
  try {
    const since = (await auditApi.list(20, after.id)).filter((e) => !isNewer(before.updated_at, e.at));
    return since[0]?.actor ?? (after.partner_id ? 'der Praxis' : null);
  } catch {
    return null;
  }
}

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
  const keyOf = `kalender.termin:${id ?? 'neu'}`;
  const [editingKept, setEditing, forgetEditing] = useKeptState<boolean>(`${keyOf}:bearbeiten`, false, NO_TYPED_WORK);
  const editing = id === null || editingKept;
  const [seen, setSeen] = useState<string | null>(null);
  const record = useResource(() => kalenderApi.get(id!), [id], {
    enabled: id !== null,
    pollMs: APPOINTMENT_FOLLOW_MS,
    fallback: 'Termin konnte nicht geladen werden.',
    fixedError: true,
  });
  const v = useVersionedForm<KalenderTerminReply, AppointmentForm>({
    stored: null,
    latest: record.data,
    formOf,
    labels: APPOINTMENT_FIELDS,
    initial: () => newForm(preselected),
    fetchCurrent: () => kalenderApi.get(id!),
    keepAs: keyOf,
  });
  const shown = v.base;
  const latest = record.data;

  // The first answer is what the dialog shows; a later one replaces it while
  // nothing is being edited, and says what changed and who changed it.
  const { adopt } = v;
  const seenOf = useRef(0);
  useEffect(() => {
    if (!latest) return;
    if (!shown) {
      adopt(latest);
    } else if (!editing && isNewer(latest.updated_at, shown.updated_at)) {
      const mine = ++seenOf.current;
      setSeen(appointmentChange(shown, latest, null));
      void changerOf(shown, latest).then((by) => by && seenOf.current === mine && setSeen(appointmentChange(shown, latest, by)));
      adopt(latest);
    }
    // `adopt` is new each render; what it does is not.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [latest, shown, editing]);

  const close = () => {
    v.forget();
    forgetEditing();
    onClose();
  };
  const done = () => {
    onChanged();
    close();
  };
  const act = (call: (version: string | undefined) => Promise<unknown>, fallback: string) => {
    seenOf.current++;
    setSeen(null);
    return v.save(call, fallback);
  };
  const decide = (call: (version: string | undefined) => Promise<KalenderTerminReply>) =>
    act(async (version) => {
      const a = await call(version);
      record.setData(() => a);
      v.adopt(a);
      onChanged();
      requestBadgeRefresh();
    }, ACTION_FAILED);

  // A stored appointment keeps its stored times, shown as the box asks.
  const setAllDay = (on: boolean) => v.setForm((f) => (shown ? { ...f, ganztaegig: on, ...fieldTimes(shown, on) } : withAllDay(f, on)));

  return {
    record,
    shown,
    form: v.form,
    setForm: v.setForm,
    setAllDay,
    editing,
    edit: () => {
      seenOf.current++;
      setSeen(null);
      setEditing(true);
    },
    // Leaves the form with nothing of it kept: the next "Bearbeiten" shows
    // the stored appointment.
    cancelEdit: () => {
      v.reset();
      forgetEditing();
    },
    // Entries that differ from what the form opened with.
    typed: editing && !shallowEqual(v.form, shown ? formOf(shown) : newForm(preselected)),
    close,
    busy: v.busy,
    error: v.error,
    changed: { ...v.changed, text: v.changed.text ?? seen },
    deleted: v.deleted,
    save: () =>
      act(
        async (version) => {
          if (id === null) await kalenderApi.erstellen(createBody(v.form));
          else await kalenderApi.bearbeiten(id, editBody(v.form), version);
          done();
        },
        'Termin konnte nicht gespeichert werden.',
      ),
    confirm: () => decide((version) => kalenderApi.bestaetigen(id!, version)),
    counter: (start: string, ende: string) => decide((version) => kalenderApi.vorschlagen(id!, fieldMoment(start)!, fieldMoment(ende)!, version)),
    reject: (grund: string) => decide((version) => kalenderApi.ablehnen(id!, grund.trim() || undefined, version)),
    remove: (shared: boolean) =>
      act(async (version) => {
        if (shared) await kalenderApi.stornieren(id!, version);
        else await kalenderApi.loeschen(id!, version);
        requestBadgeRefresh();
        done();
      }, 'Termin konnte nicht entfernt werden.'),
  };
}
