// Saving a patient with its admission documents. The patient is written first,
// then each chosen file in slot order. After a failure the same progress is
// handed in again: the retry writes the same patient (its remote_ref) and
// uploads only the files that have not arrived, so nothing is doubled.
import { patientDocumentsApi, patientsApi } from '../../api';
import type { PatientJson, UpsertPatientRequest } from '../../api/types';
import type { NamedFile } from '../../lib/files';

export const DOCUMENT_SLOTS: { kategorie: string; label: string }[] = [
  { kategorie: 'arztbrief', label: 'Arztbrief' },
  { kategorie: 'krankenhausbrief', label: 'Letzter Krankenhausbericht' },
  { kategorie: 'medikamentenplan_scan', label: 'Medikamentenplan (Scan)' },
  { kategorie: 'versicherungsnachweis', label: 'Versicherungsnachweis' },
  { kategorie: 'zuzahlungsbefreiung', label: 'Zuzahlungsbefreiung' },
];

export interface PatientForm {
  partnerId: string;
  wgId: string;
  firstName: string;
  lastName: string;
  dob: string;
  notiz: string;
}

export interface SaveProgress {
  saved: Pick<PatientJson, 'id' | 'remote_ref'> | null;
  uploaded: Set<NamedFile>;
}

export const newSaveProgress = (existing?: Pick<PatientJson, 'id' | 'remote_ref'>): SaveProgress => ({
  saved: existing ? { id: existing.id, remote_ref: existing.remote_ref } : null,
  uploaded: new Set(),
});

export function patientBody(form: PatientForm, remoteRef: string | null): UpsertPatientRequest {
  const notiz = form.notiz.trim();
  return {
    ...(remoteRef ? { remote_ref: remoteRef } : {}),
    wg_id: form.wgId || null,
    first_name: form.firstName.trim(),
    last_name: form.lastName.trim(),
    dob: form.dob,
    assigned_partner_id: form.partnerId || null,
    aufnahme_notiz: notiz || null,
  };
}

export interface ChosenFile {
  kategorie: string;
  file: NamedFile;
}

export async function savePatient(form: PatientForm, files: readonly ChosenFile[], progress: SaveProgress): Promise<void> {
  const saved = await patientsApi.upsert(patientBody(form, progress.saved?.remote_ref ?? null));
  progress.saved = { id: saved.id, remote_ref: saved.remote_ref };
  for (const { kategorie, file } of files) {
    if (progress.uploaded.has(file)) continue;
    await patientDocumentsApi.upload(saved.id, kategorie, file);
    progress.uploaded.add(file);
  }
}
