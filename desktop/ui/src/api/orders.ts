import { saveBlob } from '../lib/files';
import { toHex } from '../lib/bytes';
import { apiClient, enc, list, type Query } from './client';
import type { Json, RequestRow, SearchResult, UploadFile } from './types';

export const draftsApi = {
  list: () => list<Json>('/drafts'),
  upsert: (body: { id?: string; partner_id: string; content_json: string }) => apiClient.post<Json>('/drafts', body),
  remove: (id: string) => apiClient.delete(`/drafts/${id}`),
};

export const automationsApi = {
  list: () => list<Json>('/automations'),
  create: (body: object) => apiClient.post<Json>('/automations', body),
  setStatus: (id: string, status: string) => apiClient.put(`/automations/${id}/status`, { status }),
  remove: (id: string) => apiClient.delete(`/automations/${id}`),
};

export const catalogApi = {
  list: () => list<Json>('/catalog'),
  add: (body: object) => apiClient.post<Json>('/catalog', body),
  praxisfavoriten: (limit = 10) => list<Json>('/catalog/praxisfavoriten', { limit }),
  fuerPatient: (first: string, last: string, dob: string) =>
    list<Json>('/catalog/patient', { first_name: first, last_name: last, dob }),
  zuletzt: (limit = 10) => list<Json>('/catalog/zuletzt', { limit }),
};

export const favoritesApi = {
  list: () => list<string>('/me/favoriten'),
  add: (catalogItemId: string) => apiClient.post('/me/favoriten', { catalog_item_id: catalogItemId }),
  remove: (catalogItemId: string) => apiClient.delete(`/me/favoriten/${enc(catalogItemId)}`),
};

export const requestsApi = {
  list: (params: { direction?: string; status?: string } = {}) =>
    list<RequestRow>('/requests', { direction: params.direction, status: params.status }),
  get: (id: string) => apiClient.get<RequestRow>(`/requests/${id}`),
  create: (body: object) => apiClient.post<{ id: string }>('/requests', body),
  updateStatus: (id: string, body: { status: string; comment?: string }) =>
    apiClient.put(`/requests/${id}/status`, body),
  history: (id: string) => list<Json>(`/requests/${id}/history`),
  remove: (id: string) => apiClient.delete(`/requests/${id}`),
  confirmReceived: (id: string) => apiClient.post(`/requests/${id}/confirm-received`),
};

export const batchNoteApi = {
  set: (batchId: string, note: string) =>
    apiClient.post('/requests/batch-note', { batch_id: batchId, general_note: note }),
  async get(batchId: string): Promise<string | null> {
    const reply = await apiClient.get<{ general_note?: string | null }>(`/requests/batch-note/${batchId}`);
    return reply?.general_note ?? null;
  },
};

export const archiveApi = {
  list: (params: Query) =>
    apiClient.get<{ items: RequestRow[]; next_cursor: string | null }>('/requests/archive', params),
  getSettings: () => apiClient.get<Json>('/archive-settings'),
  setSettings: (hours: number) => apiClient.put('/archive-settings', { archive_delay_hours: hours }),
  now: () => apiClient.post('/archive-now'),
};

export const searchApi = {
  search: (q: string) => apiClient.get<SearchResult>('/search', { q }),
};

export const statsApi = {
  period: (von: string, bis: string) => apiClient.get<Json>('/stats/period', { von, bis }),
};

export const attachmentsApi = {
  list: (id: string) => list<Json>(`/requests/${id}/attachments`),
  upload: (id: string, file: UploadFile) =>
    apiClient.post<Json>(`/requests/${id}/attachments`, { file_name: file.name, file_hex: toHex(file.bytes) }),
  fetchBytes: (id: string, attachmentId: string) => apiClient.bytes(`/requests/${id}/attachments/${attachmentId}`),
  async download(id: string, attachmentId: string, name: string): Promise<void> {
    await saveBlob(name, await attachmentsApi.fetchBytes(id, attachmentId));
  },
};
