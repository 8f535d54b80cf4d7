import { saveBlob } from '../lib/files';
import { toHex } from '../lib/bytes';
import { apiClient, list } from './client';
import type { Json, Patient, UploadFile } from './types';

type PatientKey = [first: string, last: string, dob: string];
const keyQuery = ([first_name, last_name, dob]: PatientKey) => ({ first_name, last_name, dob });

export const dataProtectionApi = {
  list: () => list<Json>('/patients'),
  erase: (first: string, last: string, dob: string) =>
    apiClient.post<Json>('/patients/erase', keyQuery([first, last, dob])),
};

export const responsibilityApi = {
  get: (first: string, last: string, dob: string) =>
    apiClient.get<Json>('/patients/responsibility', keyQuery([first, last, dob])),
  set: (first: string, last: string, dob: string, primary: string | null, deputy: string | null) =>
    apiClient.post('/patients/responsibility', {
      ...keyQuery([first, last, dob]),
      primary_employee_email: primary,
      deputy_employee_email: deputy,
    }),
  listAll: () => list<Json>('/patients/responsibilities'),
};

export const wgApi = {
  list: () => list<Json>('/wgs'),
  upsert: (body: object) => apiClient.post<Json>('/wgs', body),
  remove: (id: string) => apiClient.delete(`/wgs/${id}`),
};

export const patientsApi = {
  listInWg: (wgId: string) => list<Patient>('/patients-in-wg', { wg_id: wgId }),
  listWithoutWg: () => list<Patient>('/patients-ohne-wg'),
  listAll: (partnerId?: string) => list<Patient>('/patients-all', { partner_id: partnerId }),
  upsert: (body: object) => apiClient.post<Json>('/patients', body),
  remove: (id: string) => apiClient.delete(`/patients/${id}`),
  setFavorite: (id: string, favorite: boolean) => apiClient.put(`/patients/${id}/favorite`, { favorite }),
};

export const patientDocumentsApi = {
  list: (id: string) => list<Json>(`/patients/${id}/documents`),
  upload: (id: string, kategorie: string, file: UploadFile, notiz?: string) =>
    apiClient.post<Json>(`/patients/${id}/documents`, {
      kategorie,
      file_name: file.name,
      file_hex: toHex(file.bytes),
      ...(notiz ? { notiz } : {}),
    }),
  async download(id: string, docId: string, name: string): Promise<void> {
    await saveBlob(name, await apiClient.bytes(`/patients/${id}/documents/${docId}`));
  },
};

export const medicationPlanApi = {
  listVersions: (id: string) => list<Json>(`/patients/${id}/medication-plan-versions`),
  fetchBytes: (id: string, planId: string) => apiClient.bytes(`/patients/${id}/medication-plan/${planId}`),
  async download(id: string, planId: string, name: string): Promise<void> {
    await saveBlob(name, await medicationPlanApi.fetchBytes(id, planId));
  },
};

export const medicationsApi = {
  list: (id: string) => list<Json>(`/patients/${id}/medications`),
  suggest: (q: string) => list<Json>('/medications/vorschlaege', { q }),
};

export const patientHistoryApi = {
  async get(first: string, last: string, dob: string): Promise<Json[]> {
    const reply = await apiClient.get<{ requests?: unknown }>('/patients/history', keyQuery([first, last, dob]));
    return Array.isArray(reply?.requests) ? reply.requests : [];
  },
};

export const recentlyOrderedApi = {
  async kuerzlichBestellt(first: string, last: string, dob: string, catalogItemId: string): Promise<string | null> {
    const reply = await apiClient.get<{ last_ordered_at?: string | null }>('/patients/medication-recently-ordered', {
      ...keyQuery([first, last, dob]),
      catalog_item_id: catalogItemId,
    });
    return reply?.last_ordered_at ?? null;
  },
};
