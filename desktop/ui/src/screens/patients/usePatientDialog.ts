// The patient dialog's entries and its save: practice, living group, name,
// birth date, admission note and the admission documents chosen. A failure
// keeps every entry and what was already stored (see patientSave.ts).
import { useRef, useState } from 'react';
import { useAction } from '../../hooks/useAction';
import type { NamedFile } from '../../lib/files';
import type { Patient, Practice } from './patientRules';
import { DOCUMENT_SLOTS, newSaveProgress, savePatient, type ChosenFile, type PatientForm } from './patientSave';

const SAVE_FAILED = 'Patient konnte nicht gespeichert werden.';

export function usePatientDialog({
  patient,
  wgId,
  practices,
  onSaved,
  onClose,
}: {
  patient: Patient | null;
  wgId: string | null;
  practices: readonly Practice[];
  onSaved: () => void;
  onClose: () => void;
}) {
  const [form, setForm] = useState<PatientForm>(() => ({
    partnerId: patient?.assigned_partner_id ?? (practices.length === 1 ? practices[0].id : ''),
    wgId: patient?.wg_id ?? wgId ?? '',
    firstName: patient?.first_name ?? '',
    lastName: patient?.last_name ?? '',
    dob: patient?.dob ?? '',
    notiz: patient?.aufnahme_notiz ?? '',
  }));
  const [slots, setSlots] = useState<Record<string, NamedFile | undefined>>({});
  const [more, setMore] = useState<NamedFile[]>([]);
  const action = useAction();
  const progress = useRef(newSaveProgress(patient ?? undefined));
  const set = (patch: Partial<PatientForm>) => setForm((f) => ({ ...f, ...patch }));

  const save = () => {
    const files: ChosenFile[] = [
      ...DOCUMENT_SLOTS.flatMap((s) => (slots[s.kategorie] ? [{ kategorie: s.kategorie, file: slots[s.kategorie]! }] : [])),
      ...more.map((file) => ({ kategorie: 'sonstiges', file })),
    ];
    return action.run(async () => {
      await savePatient(form, files, progress.current);
      onSaved();
      onClose();
    }, SAVE_FAILED);
  };

  return {
    form,
    set,
    slots,
    setSlot: (kategorie: string, file: NamedFile | undefined) => setSlots((all) => ({ ...all, [kategorie]: file })),
    more,
    addMore: (file: NamedFile) => setMore((all) => [...all, file]),
    removeMore: (file: NamedFile) => setMore((all) => all.filter((f) => f !== file)),
    saving: action.busy,
    error: action.error,
    // A missing or unreadable birth date is named beside its field on "Speichern".
    canSave: !action.busy && !!form.firstName.trim() && !!form.lastName.trim(),
    save,
  };
}
