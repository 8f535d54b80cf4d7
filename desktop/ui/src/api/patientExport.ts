// The patient export's reply and the name its PDF is saved under. The
// data-protection group fetches the reply and the PDF writer reads it; both
// take its shape from here, so neither imports the other.
import { MAX_FILE_NAME_BYTES, shareBytes, utf8Bytes } from '../lib/fileNames';
import type { HausbesuchDokumentReply, HausbesuchReply, KalenderTerminReply, NachrichtReply, ThreadReply } from './types/care';
import type { AttachmentJson, AutomationJson } from './types/orders';
import type {
  MedicationPlanVersionView,
  MedicationView,
  PatientDocumentView,
  PatientHistoryRequest,
  PatientJson,
  ResponsibilityJson,
  WgJson,
} from './types/patients';

// GET /patients/export: everything held under one patient key; of stored
// files their names, kinds and dates, never their content.
export interface ExportRegisterEntry extends PatientJson {
  // The living group the patient lives in, with its address.
  wg: WgJson | null;
  documents: PatientDocumentView[];
  medication_plans: MedicationPlanVersionView[];
  medications: MedicationView[];
}

export interface ExportThread extends ThreadReply {
  nachrichten: NachrichtReply[];
}

export interface ExportRequest extends PatientHistoryRequest {
  attachments: AttachmentJson[];
}

export interface ExportVisit extends HausbesuchReply {
  dokumente: HausbesuchDokumentReply[];
}

export interface PatientExportReply {
  automations: AutomationJson[];
  hausbesuche: ExportVisit[];
  kalender_termine: KalenderTerminReply[];
  kommunikation: ExportThread[];
  patients: ExportRegisterEntry[];
  requests: ExportRequest[];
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
