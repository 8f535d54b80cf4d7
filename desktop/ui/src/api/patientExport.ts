// The patient export's reply and the name its PDF is saved under. The
// data-protection group fetches the reply and the PDF writer reads it; both
// take its shape from here, so neither imports the other.
import { MAX_FILE_NAME_BYTES, shareBytes, utf8Bytes } from '../lib/fileNames';
import type { HausbesuchReply, KalenderTerminReply, NachrichtReply, ThreadReply } from './types/care';
import type { AutomationJson } from './types/orders';
import type { MedicationPlanVersionView, MedicationView, PatientDocumentView, PatientHistoryRequest, PatientJson, ResponsibilityJson } from './types/patients';

// GET /patients/export: everything held under one patient key.
export interface ExportRegisterEntry extends PatientJson {
  documents: PatientDocumentView[];
  medication_plans: MedicationPlanVersionView[];
  medications: MedicationView[];
}

export interface ExportThread extends ThreadReply {
  nachrichten: NachrichtReply[];
}

export interface PatientExportReply {
  automations: AutomationJson[];
  hausbesuche: HausbesuchReply[];
  kalender_termine: KalenderTerminReply[];
  kommunikation: ExportThread[];
  patients: ExportRegisterEntry[];
  requests: PatientHistoryRequest[];
  responsibility: ResponsibilityJson | null;
}

// "export-von_Größe-Jürgen-1941-03-05.pdf": every run of white space one "_".
// Long names are cut so that the whole stays a name a file system takes; the
// date and ".pdf" stay whole.
export function exportFileName(first: string, last: string, dob: string): string {
  const [l, f, d] = [last, first, dob].map((part) => part.replace(/\s+/g, '_'));
  const [lastPart, firstPart] = shareBytes(l, f, MAX_FILE_NAME_BYTES - utf8Bytes(`export---${d}.pdf`));
  return `export-${lastPart}-${firstPart}-${d}.pdf`;
}
