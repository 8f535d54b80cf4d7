// The new-visit dialog's entries, the practice's shared patients, and the
// request with its files. A failure before the visit is stored keeps every
// entry; once it is stored, `stored` holds it with the files still to upload,
// in order, so a retry never makes a second visit.
import { useEffect, useMemo, useState } from 'react';
import { hausbesucheApi, patientsApi } from '../../api';
import { errorText } from '../../api/client';
import type { HausbesuchReply, PatientListJson } from '../../api/types';
import type { PickedFile } from '../../components/FileDropField';
import { useResource } from '../../hooks/useResource';
import { sortedPeople } from '../../lib/collate';
import { EMPTY_VISIT_FORM, newVisitBody, type NewVisitForm } from './newVisit';
import { UPLOAD_FAILED } from './useHomeVisitDetail';

const NO_PATIENTS: readonly PatientListJson[] = [];
const SEND_FAILED = 'Hausbesuch konnte nicht angefragt werden.';

export interface StoredVisit {
  visit: HausbesuchReply;
  left: readonly PickedFile[];
}

export function useNewHomeVisit(practices: readonly { id: string; name: string }[], onSent: () => void, onClose: () => void) {
  const [form, setForm] = useState<NewVisitForm>(() => ({
    ...EMPTY_VISIT_FORM,
    partnerId: practices.length === 1 ? practices[0].id : '',
  }));
  const [files, setFiles] = useState<PickedFile[]>([]);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [stored, setStored] = useState<StoredVisit | null>(null);
  const set = (patch: Partial<NewVisitForm>) => setForm((f) => ({ ...f, ...patch }));

  const patients = useResource(() => patientsApi.listAll(form.partnerId), [form.partnerId], { enabled: !!form.partnerId });
  const list = useMemo(() => sortedPeople(patients.data ?? NO_PATIENTS), [patients.data]);
  useEffect(() => {
    if (!form.patientId && list.length > 0) set({ patientId: list[0].id });
  }, [list, form.patientId]);

  const patient = list.find((p) => p.id === form.patientId);

  async function send() {
    if (!stored && !patient) return;
    setSending(true);
    setError(null);
    let visit = stored?.visit ?? null;
    let left = stored?.left ?? files;
    try {
      visit ??= await hausbesucheApi.erstellen(newVisitBody(form, patient!));
      for (; left.length > 0; left = left.slice(1)) await hausbesucheApi.dokumentHochladen(visit.id, left[0]);
      onSent();
      onClose();
    } catch (e) {
      if (visit) setStored({ visit, left });
      setError(errorText(e, visit ? UPLOAD_FAILED : SEND_FAILED));
      setSending(false);
    }
  }

  return {
    form,
    set,
    files,
    addFile: (f: PickedFile) => setFiles((all) => [...all, f]),
    removeFile: (f: PickedFile) => setFiles((all) => all.filter((x) => x !== f)),
    patientsLoading: patients.loading,
    patients: list,
    sending,
    error,
    stored,
    canSend: !sending && !!form.partnerId && !!patient,
    send,
    // A stored visit is in the list however the dialog closes.
    close: () => {
      if (stored) onSent();
      onClose();
    },
  };
}
