// The new-visit dialog's entries, the practice's shared patients, and the
// request with its files. A failure before the visit is stored keeps every
// entry; once it is stored, `stored` holds it with the files still to upload,
// in order, so a retry never makes a second visit.
//
// Entries, files and a stored visit are kept for the login session while
// the screen is left with the dialog open (`NEW_VISIT_KEY`); every way the
// dialog closes forgets them.
import { useEffect, useMemo, useRef, useState } from 'react';
import { errorText, hausbesucheApi, patientsApi } from '../../api';
import type { HausbesuchReply, PatientListJson } from '../../api/types';
import type { PickedFile } from '../../components/FileDropField';
import { useAction } from '../../hooks/useAction';
import { useKeptState } from '../../hooks/useKeptState';
import { useResource } from '../../hooks/useResource';
import { sortedPeople } from '../../lib/collate';
import { shallowEqual } from '../../lib/shallowEqual';
import { EMPTY_VISIT_FORM, newVisitBody, visitMissing, type NewVisitForm } from './newVisit';
import { UPLOAD_FAILED } from './useHomeVisitDetail';

const NO_PATIENTS: readonly PatientListJson[] = [];
const SEND_FAILED = 'Hausbesuch konnte nicht angefragt werden.';

export interface StoredVisit {
  visit: HausbesuchReply;
  left: readonly PickedFile[];
}

interface KeptVisit {
  form: NewVisitForm;
  files: readonly PickedFile[];
  stored: StoredVisit | null;
}

export const NEW_VISIT_KEY = 'besuche.neuerBesuch';

export function useNewHomeVisit(practices: readonly { id: string; name: string }[], onSent: () => void, onClose: () => void) {
  // What the dialog opened with.
  const [opened] = useState<NewVisitForm>(() => ({ ...EMPTY_VISIT_FORM, partnerId: practices.length === 1 ? practices[0].id : '' }));
  // Typed work: entries other than the dialog opened with, or files that
  // are not uploaded yet. What the dialog opened with is known once the
  // practice's patients are (`untouched` below).
  const untouchedNow = useRef<NewVisitForm>(opened);
  const [kept, setKept, forget] = useKeptState<KeptVisit | null>(NEW_VISIT_KEY, null, (k) =>
    k === null ? false : k.stored ? k.stored.left.length > 0 : k.files.length > 0 || !shallowEqual(k.form, untouchedNow.current),
  );
  const form = kept?.form ?? opened;
  const files = kept?.files ?? [];
  const stored = kept?.stored ?? null;
  const update = (change: (k: KeptVisit) => Partial<KeptVisit>) =>
    setKept((k) => {
      const was = k ?? { form: opened, files: [], stored: null };
      return { ...was, ...change(was) };
    });
  const set = (patch: Partial<NewVisitForm>) => update((k) => ({ form: { ...k.form, ...patch } }));
  const action = useAction('Hausbesuch angefragt.');

  const patients = useResource(() => patientsApi.listAll(form.partnerId), [form.partnerId], { enabled: !!form.partnerId });
  const list = useMemo(() => sortedPeople(patients.data ?? NO_PATIENTS), [patients.data]);
  useEffect(() => {
    if (!form.patientId && list.length > 0) set({ patientId: list[0].id });
    // `set` only merges into the newest entries.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [list, form.patientId]);

  const patient = list.find((p) => p.id === form.patientId);
  // The patient chosen by itself for the practice it opened with is no change.
  const untouched = { ...opened, patientId: form.partnerId === opened.partnerId && list.length > 0 ? list[0].id : opened.patientId };
  untouchedNow.current = untouched;
  const changed = stored === null && (files.length > 0 || !shallowEqual(form, untouched));
  const finish = () => {
    forget();
    onClose();
  };

  async function send() {
    if (!stored && !patient) return;
    let visit = stored?.visit ?? null;
    let left = stored?.left ?? files;
    const done = await action.run(
      async (write) => {
        visit ??= await hausbesucheApi.erstellen(newVisitBody(form, patient!), write());
        for (; left.length > 0; left = left.slice(1)) {
          const file = left[0];
          await hausbesucheApi.dokumentHochladen(visit.id, file, undefined, write(`dokument ${files.indexOf(file)}`));
        }
        onSent();
        finish();
      },
      (e) => errorText(e, visit ? UPLOAD_FAILED : SEND_FAILED),
    );
    const made = visit;
    if (!done && made) update(() => ({ stored: { visit: made, left } }));
  }

  return {
    form,
    set,
    files,
    addFile: (f: PickedFile) => update((k) => ({ files: [...k.files, f] })),
    removeFile: (f: PickedFile) => update((k) => ({ files: k.files.filter((x) => x !== f) })),
    patientsLoading: patients.loading,
    patients: list,
    sending: action.busy,
    error: action.error,
    stored,
    changed,
    missing: visitMissing(form, practices.length, patients.loading, !!patient),
    canSend: !action.busy && !!form.partnerId && !!patient,
    send,
    // A stored visit is in the list however the dialog closes.
    close: () => {
      if (stored) onSent();
      finish();
    },
  };
}
