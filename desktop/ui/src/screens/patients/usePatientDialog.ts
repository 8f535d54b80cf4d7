// The patient dialog's entries and its save: practice, living group, name,
// birth date, admission note and the admission documents chosen. A failure
// keeps every entry and what was already stored (see patientSave.ts), and
// says what failed: the patient, or a file of a patient already stored,
// named, with the offer to send it again (`unsent`), never to make the
// patient anew. An
// existing patient is followed in the screen's list while the dialog is open:
// a change or deletion made meanwhile is said before the save, and a save
// against an older version is refused by the server and said the same way.
import { useRef, useState } from 'react';
import { errorText, patientsApi } from '../../api';
import { useVersionedForm } from '../../hooks/useVersionedForm';
import type { NamedFile } from '../../lib/files';
import { DOCUMENT_CATEGORY_LABELS, labelOf } from '../../lib/labels';
import { shallowEqual } from '../../lib/shallowEqual';
import type { Practice } from './patientRules';
import {
  DOCUMENT_SLOTS,
  FileNotSent,
  newSaveProgress,
  patientForm,
  savePatient,
  type ChosenFile,
  type PatientForm,
  type StoredPatient,
} from './patientSave';

const SAVE_FAILED = 'Patient konnte nicht gespeichert werden.';
const SEND_FAILED = 'Die Übertragung ist fehlgeschlagen';

// What the dialog says when a file of the stored patient did not arrive.
function fileNotSentText(e: FileNotSent): string {
  const what = labelOf(DOCUMENT_CATEGORY_LABELS, e.chosen.kategorie);
  const why = errorText(e.reason, SEND_FAILED).replace(/\.$/, '');
  return `Der Patient ist gespeichert, die Datei „${e.chosen.file.name}“ (${what}) aber nicht: ${why}. „Erneut senden“ überträgt sie noch einmal.`;
}
export const FIRST_NAME_MISSING = 'Bitte geben Sie den Vornamen ein.';
export const LAST_NAME_MISSING = 'Bitte geben Sie den Nachnamen ein.';
const PATIENT_FIELDS: Record<keyof PatientForm, string> = {
  partnerId: 'Praxis-Partner',
  wgId: 'Wohngemeinschaft',
  firstName: 'Vorname',
  lastName: 'Nachname',
  dob: 'Geburtsdatum',
  notiz: 'Notiz zur Aufnahme',
};

export function usePatientDialog({
  patient,
  latest,
  wgId,
  practices,
  onSaved,
  onClose,
}: {
  patient: StoredPatient | null;
  latest: StoredPatient | null | undefined;
  wgId: string | null;
  practices: readonly Practice[];
  onSaved: () => void;
  onClose: () => void;
}) {
  // The one practice there is stands chosen where the patient has none.
  const onlyPractice = practices.length === 1 ? practices[0].id : '';
  const formOf = (p: StoredPatient): PatientForm => ({ ...patientForm(p), partnerId: p.assigned_partner_id ?? onlyPractice });
  const initial = (): PatientForm => ({
    partnerId: onlyPractice,
    wgId: wgId ?? '',
    firstName: '',
    lastName: '',
    dob: '',
    notiz: '',
  });
  const v = useVersionedForm<StoredPatient, PatientForm>({
    stored: patient,
    latest,
    formOf,
    labels: PATIENT_FIELDS,
    initial,
    fetchCurrent: async () => (patient ? ((await patientsApi.listAll()).find((p) => p.id === patient.id) ?? null) : null),
  });
  const [slots, setSlots] = useState<Record<string, NamedFile | undefined>>({});
  const [more, setMore] = useState<NamedFile[]>([]);
  const progress = useRef(newSaveProgress());
  // The file that did not arrive at the last save, its patient stored; and
  // whether a save ever stopped so, which makes the dialog the patient's.
  const [unsent, setUnsent] = useState<NamedFile | null>(null);
  const [storedBefore, setStoredBefore] = useState(false);
  const { form } = v;

  const save = () => {
    const files: ChosenFile[] = [
      ...DOCUMENT_SLOTS.flatMap((s) => (slots[s.kategorie] ? [{ kategorie: s.kategorie, file: slots[s.kategorie]! }] : [])),
      ...more.map((file) => ({ kategorie: 'sonstiges', file })),
    ];
    setUnsent(null);
    return v.save(
      async () => {
        try {
          await savePatient(form, files, progress.current, v.base, v.wrote);
        } catch (e) {
          if (e instanceof FileNotSent) {
            setUnsent(e.chosen.file);
            setStoredBefore(true);
          }
          throw e;
        }
        onSaved();
        onClose();
      },
      (e) => (e instanceof FileNotSent ? fileNotSentText(e) : errorText(e, SAVE_FAILED)),
    );
  };
  const written = progress.current.written;

  return {
    form,
    set: v.set,
    slots,
    setSlot: (kategorie: string, file: NamedFile | undefined) => setSlots((all) => ({ ...all, [kategorie]: file })),
    more,
    addMore: (files: NamedFile[]) => setMore((all) => [...all, ...files]),
    removeMore: (file: NamedFile) => setMore((all) => all.filter((f) => f !== file)),
    saving: v.busy,
    error: v.error,
    // The dialog edits a stored patient: one it was opened for, or the one a
    // save stored before a file of it failed.
    editing: patient !== null || storedBefore,
    // A file failed and nothing was typed since: the save sends it again.
    resend: unsent !== null && written !== null && shallowEqual(written, form),
    changed: v.changed,
    // Entries or files that differ from what the form was made from.
    typed: !shallowEqual(form, v.base ? formOf(v.base) : initial()) || more.length > 0 || Object.values(slots).some(Boolean),
    // What keeps "Speichern" off. A missing or unreadable birth date is named
    // beside its field on "Speichern".
    missing: !form.firstName.trim() ? FIRST_NAME_MISSING : !form.lastName.trim() ? LAST_NAME_MISSING : null,
    canSave: !v.busy && !v.deleted && !!form.firstName.trim() && !!form.lastName.trim(),
    save,
  };
}
