// The patient dialog's entries and its save: practice, living group, name,
// birth date, admission note and the admission documents chosen. A failure
// keeps every entry and what was already stored (see patientSave.ts). An
// existing patient is followed in the screen's list while the dialog is open:
// a change or deletion made meanwhile is said before the save, and a save
// against an older version is refused by the server and said the same way.
import { useRef, useState } from 'react';
import { patientsApi } from '../../api';
import { useVersionedForm } from '../../hooks/useVersionedForm';
import type { NamedFile } from '../../lib/files';
import { shallowEqual } from '../../lib/shallowEqual';
import type { Practice } from './patientRules';
import { DOCUMENT_SLOTS, newSaveProgress, patientForm, savePatient, type ChosenFile, type PatientForm, type StoredPatient } from './patientSave';

const SAVE_FAILED = 'Patient konnte nicht gespeichert werden.';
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
  const { form } = v;

  const save = () => {
    const files: ChosenFile[] = [
      ...DOCUMENT_SLOTS.flatMap((s) => (slots[s.kategorie] ? [{ kategorie: s.kategorie, file: slots[s.kategorie]! }] : [])),
      ...more.map((file) => ({ kategorie: 'sonstiges', file })),
    ];
    return v.save(async () => {
      await savePatient(form, files, progress.current, v.base, v.wrote);
      onSaved();
      onClose();
    }, SAVE_FAILED);
  };

  return {
    form,
    set: v.set,
    slots,
    setSlot: (kategorie: string, file: NamedFile | undefined) => setSlots((all) => ({ ...all, [kategorie]: file })),
    more,
    addMore: (file: NamedFile) => setMore((all) => [...all, file]),
    removeMore: (file: NamedFile) => setMore((all) => all.filter((f) => f !== file)),
    saving: v.busy,
    error: v.error,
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
