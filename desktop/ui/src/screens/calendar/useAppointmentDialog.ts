// The appointment dialog's record, form and calls. Decisions keep the dialog
// open with the returned record; a save or a removal closes it.
//
// An existing appointment is asked for again every 15 s while the dialog is
// open, as the frame polls its lists, and every call sends the version the
// dialog shows. While only its details are shown, a newer state (the practice
// cancelled, proposed, decided) replaces them at once and `seen` says what
// changed and who changed it; while its form is open, the form stays as typed
// and the notice says the same and offers the current state. An appointment
// cancelled or rejected meanwhile takes no edit any more: the form stays as
// typed for copying, and the dialog offers only closing. "Abbrechen" gives
// the form of the stored record.
//
// The form and the version it was made from are kept for the login session
// while the dialog is open, so an appointment being written or edited comes
// back when the calendar is shown again. `close` forgets them.
import { useEffect, useRef, useState } from 'react';
import { auditApi, authApi, kalenderApi, type Write } from '../../api';
import type { KalenderTerminReply } from '../../api/types';
import { NO_TYPED_WORK, useKeptState } from '../../hooks/useKeptState';
import { useResource } from '../../hooks/useResource';
import { NOT_SAVED_YET, useVersionedForm } from '../../hooks/useVersionedForm';
import { requestBadgeRefresh } from '../../lib/badgeRefresh';
import { displayNameOf, type Changer } from '../../lib/people';
import { isNewer, makerOf } from '../../lib/versions';
import { shallowEqual } from '../../lib/shallowEqual';
import { APPOINTMENT_FIELDS, createBody, editBody, fieldMoment, fieldTimes, formOf, newForm, withAllDay, type AppointmentForm } from './appointmentFormRules';
import { appointmentChange, isRemoved } from './appointmentStatus';

const ACTION_FAILED = 'Aktion konnte nicht gespeichert werden.';
export const APPOINTMENT_FOLLOW_MS = 15_000;
export const NOT_SAVED_ANY_MORE = 'Ihre Änderungen lassen sich nicht mehr speichern; kopieren Sie bei Bedarf Ihren Text.';

// Who made `a` (the appointment at that version): the colleague whose entry
// in the organisation's own trail first follows the version, else, for a
// shared appointment, the practice. Undefined when that cannot be found out:
// the trail or the accounts cannot be read, or the appointment has moved on
// meanwhile (its next version is asked about in its turn).
async function makerOfVersion(a: KalenderTerminReply, practiceName: string): Promise<Changer | null | undefined> {
  try {
    const [entries, users] = await Promise.all([auditApi.list(20, a.id), authApi.listUsers()]);
    // Read after the trail: still this version, so no later change's entry is in it.
    if ((await kalenderApi.get(a.id)).updated_at !== a.updated_at) return undefined;
    const actor = makerOf(entries, a.updated_at);
    if (actor) return { colleague: displayNameOf(users, actor) };
    return a.partner_id ? { practice: practiceName } : null;
  } catch {
    return undefined;
  }
}

export function useAppointmentDialog({
  id,
  preselected,
  practices,
  onChanged,
  onClose,
}: {
  id: string | null;
  preselected: Date;
  practices: readonly { id: string; name: string }[];
  onChanged: () => void;
  onClose: () => void;
}) {
  const keyOf = `kalender.termin:${id ?? 'neu'}`;
  const [editingKept, setEditing, forgetEditing] = useKeptState<boolean>(`${keyOf}:bearbeiten`, false, NO_TYPED_WORK);
  const editing = id === null || editingKept;
  // A change seen while only the details were shown: what they showed before and after.
  const [seen, setSeen] = useState<{ before: KalenderTerminReply; after: KalenderTerminReply } | null>(null);
  // Who made each version the dialog has said something of, once found out.
  const [makers, setMakers] = useState<ReadonlyMap<string, Changer | null>>(() => new Map());
  const record = useResource(() => kalenderApi.get(id!), [id], {
    enabled: id !== null,
    pollMs: APPOINTMENT_FOLLOW_MS,
    fallback: 'Termin konnte nicht geladen werden.',
    fixedError: true,
  });
  const latest = record.data;
  const partnerId = latest?.partner_id ?? null;
  const practiceName = practices.find((p) => p.id === partnerId)?.name ?? 'Arztpraxis';
  const change = (before: KalenderTerminReply | null, after: KalenderTerminReply) =>
    appointmentChange(before, after, makers.get(after.updated_at) ?? null, practiceName);
  const v = useVersionedForm<KalenderTerminReply, AppointmentForm>({
    stored: null,
    latest,
    formOf,
    labels: APPOINTMENT_FIELDS,
    initial: () => newForm(preselected),
    fetchCurrent: () => kalenderApi.get(id!),
    describe: (base, now) => `${change(base, now)} ${isRemoved(now) ? NOT_SAVED_ANY_MORE : NOT_SAVED_YET}`,
    keepAs: keyOf,
  });
  const shown = v.base;
  const movedOn = !!shown && !!latest && isNewer(latest.updated_at, shown.updated_at);
  // Cancelled or rejected under the form: as now known, or as the form was
  // brought onto ("Aktuellen Stand laden").
  const ended = id !== null && editing && ((!!shown && isRemoved(shown)) || (movedOn && isRemoved(latest!)));

  // The first answer is what the dialog shows; a later one replaces it while
  // nothing is being edited, and says what changed and who changed it.
  const { adopt } = v;
  useEffect(() => {
    if (!latest) return;
    if (!shown) {
      adopt(latest);
    } else if (!editing && isNewer(latest.updated_at, shown.updated_at)) {
      setSeen({ before: shown, after: latest });
      adopt(latest);
    }
    // `adopt` is new each render; what it does is not.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [latest, shown, editing]);

  // The version whose maker the dialog names: the one it saw come, the one
  // under the form, or the ended one the form was brought onto.
  const named = !editing ? seen?.after : movedOn ? latest : ended ? shown : undefined;
  const askedFor = useRef(new Set<string>());
  useEffect(() => {
    if (!named || askedFor.current.has(named.updated_at)) return;
    const version = named.updated_at;
    askedFor.current.add(version);
    void makerOfVersion(named, practiceName).then((by) => {
      if (by === undefined) askedFor.current.delete(version);
      else setMakers((m) => new Map(m).set(version, by));
    });
    // A version is asked about once; what names it does not change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [named?.updated_at]);

  const close = () => {
    v.forget();
    forgetEditing();
    onClose();
  };
  const done = () => {
    onChanged();
    close();
  };
  const act = (call: (write: Write) => Promise<unknown>, fallback: string) => {
    setSeen(null);
    return v.save(call, fallback);
  };
  const decide = (call: (write: Write) => Promise<KalenderTerminReply>) =>
    act(async (write) => {
      const a = await call(write);
      record.setData(() => a);
      v.adopt(a);
      onChanged();
      requestBadgeRefresh();
    }, ACTION_FAILED);

  // A stored appointment keeps its stored times, shown as the box asks.
  const setAllDay = (on: boolean) => v.setForm((f) => (shown ? { ...f, ganztaegig: on, ...fieldTimes(shown, on) } : withAllDay(f, on)));

  // What the notice says: the server's refusal or the change under the form
  // (useVersionedForm), else that the form stands on an ended appointment,
  // else what the details saw change.
  const notice =
    editing && ended && shown && isRemoved(shown)
      ? `${change(null, shown)} ${NOT_SAVED_ANY_MORE}`
      : (v.changed.text ?? (seen ? change(seen.before, seen.after) : null));

  return {
    record,
    shown,
    // The appointment as now known, for its status.
    current: movedOn ? latest! : shown,
    form: v.form,
    setForm: v.setForm,
    setAllDay,
    editing,
    ended,
    edit: () => {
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
    changed: { ...v.changed, text: notice },
    deleted: v.deleted,
    save: () => {
      // An ended appointment takes no edit, whatever is still on screen.
      if (ended) return Promise.resolve(false);
      return act(
        async (write) => {
          if (id === null) await kalenderApi.erstellen(createBody(v.form), write);
          else await kalenderApi.bearbeiten(id, editBody(v.form), write);
          done();
        },
        'Termin konnte nicht gespeichert werden.',
      );
    },
    confirm: () => decide((write) => kalenderApi.bestaetigen(id!, write)),
    counter: (start: string, ende: string) => decide((write) => kalenderApi.vorschlagen(id!, fieldMoment(start)!, fieldMoment(ende)!, write)),
    reject: (grund: string) => decide((write) => kalenderApi.ablehnen(id!, grund.trim() || undefined, write)),
    remove: (shared: boolean) =>
      act(async (write) => {
        if (shared) await kalenderApi.stornieren(id!, write);
        else await kalenderApi.loeschen(id!, write);
        requestBadgeRefresh();
        done();
      }, 'Termin konnte nicht entfernt werden.'),
  };
}
