// Saving a patient with its admission documents. The patient is written first,
// with the version it was made from, then each chosen file in slot order.
// After a failure the same progress is handed in again with the patient as
// this dialog last wrote it: the retry writes the patient again only when the
// entries changed since (the same patient, its remote_ref, at the version of
// that write), and uploads only the files that have not arrived, so nothing
// is doubled. A file that fails once the patient is stored is thrown as
// `FileNotSent`, which names it: the patient is not to be made again. A write
// whose answer was lost is sent again with its Idempotency-Key, so the
// server answers it as it did: the patient's key holds until its write was
// answered, each file's for as long as the dialog.
import { patientDocumentsApi, patientsApi } from '../../api';
import type { PatientJson, UpsertPatientRequest } from '../../api/types';
import type { NamedFile } from '../../lib/files';
import { WriteKeys } from '../../lib/writeKeys';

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

// A patient as stored, with what the dialog's form is made from.
export type StoredPatient = Pick<
  PatientJson,
  'id' | 'remote_ref' | 'updated_at' | 'wg_id' | 'first_name' | 'last_name' | 'dob' | 'assigned_partner_id' | 'aufnahme_notiz'
>;

export interface SaveProgress {
  written: PatientForm | null;
  uploaded: Set<NamedFile>;
  // The keys of the patient's write (one per state of the entries written)
  // and of each file's.
  keys: WriteKeys<NamedFile | 'patient'>;
}

export const newSaveProgress = (): SaveProgress => ({ written: null, uploaded: new Set(), keys: new WriteKeys() });

const sameForm = (a: PatientForm, b: PatientForm) => (Object.keys(a) as (keyof PatientForm)[]).every((k) => a[k] === b[k]);

export function patientForm(p: StoredPatient): PatientForm {
  return {
    partnerId: p.assigned_partner_id ?? '',
    wgId: p.wg_id ?? '',
    firstName: p.first_name,
    lastName: p.last_name,
    dob: p.dob,
    notiz: p.aufnahme_notiz ?? '',
  };
}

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

// A chosen file that did not arrive, its patient stored; `reason` is why.
export class FileNotSent extends Error {
  constructor(
    readonly chosen: ChosenFile,
    readonly reason: unknown,
  ) {
    super(`${chosen.file.name} nicht gesendet`);
    this.name = 'FileNotSent';
  }
}

// `stored` is the patient as last stored (null for a new one); `written`
// hears of the write before the files go.
export async function savePatient(
  form: PatientForm,
  files: readonly ChosenFile[],
  progress: SaveProgress,
  stored: StoredPatient | null,
  written: (saved: StoredPatient) => void,
): Promise<void> {
  let patient = stored;
  if (!patient || !progress.written || !sameForm(progress.written, form)) {
    const body = patientBody(form, stored?.remote_ref ?? null);
    patient = await patientsApi.upsert(body, progress.keys.of('patient', stored?.updated_at));
    progress.written = form;
    // A later change of the entries is a write of its own.
    progress.keys.done('patient');
    written(patient);
  }
  for (const { kategorie, file } of files) {
    if (progress.uploaded.has(file)) continue;
    try {
      await patientDocumentsApi.upload(patient.id, kategorie, file, undefined, progress.keys.of(file));
    } catch (e) {
      throw new FileNotSent({ kategorie, file }, e);
    }
    progress.uploaded.add(file);
    progress.keys.done(file);
  }
}
