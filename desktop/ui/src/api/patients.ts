// The patients group's calls: patients and their shared flats (WGs), who is
// responsible for whom, admission documents, medication plans and
// medications, what was ordered for a patient, and data protection (the
// export as PDF, erasure).
import { saveBlob, type NamedFile } from '../lib/files';
import { uploadBody } from '../lib/bytes';
import { apiClient, list, type Write } from './client';
import { partnerList } from './partners';
import { exportFileName, type PatientExportReply } from './patientExport';
import type { IdReply, OkReply, PartnerFilterQuery, PatientKeyQuery, SavedReply } from './types/common';
import type {
  ErasePatientRequest,
  EraseReply,
  LastOrderedReply,
  MedicationPlanVersionView,
  MedicationSuggestionView,
  MedicationView,
  PatientDocumentView,
  PatientHistoryReply,
  PatientHistoryRequest,
  PatientJson,
  PatientListJson,
  RecentlyOrderedQuery,
  RequestPatientJson,
  ResponsibilityJson,
  ResponsibilityListJson,
  SetFavoriteRequest,
  SetPatientResponsibilityRequest,
  SuggestionQuery,
  UploadPatientDocumentRequest,
  UpsertPatientRequest,
  UpsertWgRequest,
  WgFilterQuery,
  WgJson,
} from './types/patients';

const keyQuery = (first_name: string, last_name: string, dob: string) =>
  ({ first_name, last_name, dob }) satisfies PatientKeyQuery;

export const dataProtectionApi = {
  list: () => list<RequestPatientJson>('/patients'),
  fetchExport: (first: string, last: string, dob: string) =>
    apiClient.get<PatientExportReply>('/patients/export', keyQuery(first, last, dob)),
  // Builds the PDF (its writer is loaded with the first export) and offers it
  // in the save dialog; false when the dialog was cancelled. Any failure
  // rejects, the caller shows its text.
  async export(first: string, last: string, dob: string): Promise<boolean> {
    const [reply, partners] = await Promise.all([dataProtectionApi.fetchExport(first, last, dob), partnerList.all()]);
    const { erzeugePatientExportPdf } = await import('./patientExportPdf');
    const doc = erzeugePatientExportPdf(first, last, dob, reply, partners);
    return saveBlob(exportFileName(first, last, dob), new Uint8Array(doc.output('arraybuffer')));
  },
  erase: (first: string, last: string, dob: string, write: Write) =>
    apiClient.post<EraseReply>('/patients/erase', keyQuery(first, last, dob) satisfies ErasePatientRequest, write),
};

export const responsibilityApi = {
  // null when nobody is responsible for the patient.
  get: (first: string, last: string, dob: string) =>
    apiClient.get<ResponsibilityJson | null>('/patients/responsibility', keyQuery(first, last, dob)),
  set: (first: string, last: string, dob: string, primary: string, deputy: string | null, write: Write) =>
    apiClient.post<OkReply>(
      '/patients/responsibility',
      {
        ...keyQuery(first, last, dob),
        primary_employee_email: primary,
        deputy_employee_email: deputy,
      } satisfies SetPatientResponsibilityRequest,
      write,
    ),
  listAll: () => list<ResponsibilityListJson>('/patients/responsibilities'),
};

export const wgApi = {
  list: () => list<WgJson>('/wgs'),
  upsert: (body: UpsertWgRequest, write: Write) => apiClient.post<WgJson>('/wgs', body, write),
  remove: (id: string, write: Write) => apiClient.delete<OkReply>(`/wgs/${id}`, write),
};

export const patientsApi = {
  listInWg: (wgId: string) => list<PatientJson>('/patients-in-wg', { wg_id: wgId } satisfies WgFilterQuery),
  listWithoutWg: () => list<PatientJson>('/patients-ohne-wg'),
  listAll: (partnerId?: string) =>
    list<PatientListJson>('/patients-all', { partner_id: partnerId } satisfies PartnerFilterQuery),
  upsert: (body: UpsertPatientRequest, write: Write) => apiClient.post<PatientJson>('/patients', body, write),
  remove: (id: string, write: Write) => apiClient.delete<OkReply>(`/patients/${id}`, write),
  setFavorite: (id: string, favorite: boolean, write: Write) =>
    apiClient.put<SavedReply>(`/patients/${id}/favorite`, { favorite } satisfies SetFavoriteRequest, write),
};

export const patientDocumentsApi = {
  list: (id: string) => list<PatientDocumentView>(`/patients/${id}/documents`),
  upload: (id: string, kategorie: string, file: NamedFile, notiz: string | undefined, write: Write) =>
    apiClient.post<IdReply>(
      `/patients/${id}/documents`,
      uploadBody<UploadPatientDocumentRequest>({ kategorie, file_name: file.name, ...(notiz ? { notiz } : {}) }, file.bytes),
      write,
    ),
  async download(id: string, docId: string, name: string): Promise<void> {
    await saveBlob(name, await apiClient.bytes(`/patients/${id}/documents/${docId}`));
  },
};

export const medicationPlanApi = {
  listVersions: (id: string) => list<MedicationPlanVersionView>(`/patients/${id}/medication-plan-versions`),
  fetchBytes: (id: string, planId: string) => apiClient.bytes(`/patients/${id}/medication-plan/${planId}`),
  async download(id: string, planId: string, name: string): Promise<void> {
    await saveBlob(name, await medicationPlanApi.fetchBytes(id, planId));
  },
};

export const medicationsApi = {
  list: (id: string) => list<MedicationView>(`/patients/${id}/medications`),
  suggest: (q: string) => list<MedicationSuggestionView>('/medications/vorschlaege', { q } satisfies SuggestionQuery),
};

export const patientHistoryApi = {
  async get(first: string, last: string, dob: string): Promise<PatientHistoryRequest[]> {
    const reply = await apiClient.get<PatientHistoryReply | null>('/patients/history', keyQuery(first, last, dob));
    return Array.isArray(reply?.requests) ? reply.requests : [];
  },
};

export const recentlyOrderedApi = {
  async kuerzlichBestellt(first: string, last: string, dob: string, catalogItemId: string): Promise<string | null> {
    const reply = await apiClient.get<LastOrderedReply | null>('/patients/medication-recently-ordered', {
      ...keyQuery(first, last, dob),
      catalog_item_id: catalogItemId,
    } satisfies RecentlyOrderedQuery);
    return reply?.last_ordered_at ?? null;
  },
};
