// The orders group's calls: requests with their status, attachments and
// receipts, drafts of collective orders, the catalogue and its favourites,
// medication automations, the archive, search and the period figures.
import { saveBlob, type NamedFile } from '../lib/files';
import { uploadBody } from '../lib/bytes';
import { apiClient, enc, list, type Write } from './client';
import type { DateRangeQuery, IdReply, OkReply, PatientKeyQuery, SavedReply } from './types/common';
import type {
  AddCatalogItemRequest,
  ArchivePage,
  ArchiveSettingsReply,
  AttachmentJson,
  AutomationJson,
  BatchNoteReply,
  CatalogItemJson,
  CreateAutomationRequest,
  CreateRequestBody,
  DraftJson,
  FavoriteRequest,
  LimitQuery,
  OrderedCatalogItemJson,
  PeriodStats,
  RequestArchiveQuery,
  RequestListItem,
  RequestListQuery,
  RequestRow,
  SearchQuery,
  SearchResult,
  SetArchiveSettingsRequest,
  SetAutomationStatusRequest,
  SetBatchNoteBody,
  StatusHistoryJson,
  TopCatalogItemJson,
  UpdateStatusBody,
  UploadAttachmentRequest,
  UpsertDraftRequest,
} from './types/orders';

export const draftsApi = {
  list: () => list<DraftJson>('/drafts'),
  upsert: (body: UpsertDraftRequest, write: Write) => apiClient.post<IdReply>('/drafts', body, write),
  remove: (id: string, write: Write) => apiClient.delete<OkReply>(`/drafts/${id}`, write),
};

export const automationsApi = {
  list: () => list<AutomationJson>('/automations'),
  create: (body: CreateAutomationRequest, write: Write) => apiClient.post<IdReply>('/automations', body, write),
  setStatus: (id: string, status: string, write: Write) =>
    apiClient.put<SavedReply>(`/automations/${id}/status`, { status } satisfies SetAutomationStatusRequest, write),
  remove: (id: string, write: Write) => apiClient.delete<OkReply>(`/automations/${id}`, write),
};

export const catalogApi = {
  list: () => list<CatalogItemJson>('/catalog'),
  add: (body: AddCatalogItemRequest, write: Write) => apiClient.post<IdReply>('/catalog', body, write),
  praxisfavoriten: (limit = 10) => list<TopCatalogItemJson>('/catalog/praxisfavoriten', { limit } satisfies LimitQuery),
  fuerPatient: (first: string, last: string, dob: string) =>
    list<OrderedCatalogItemJson>('/catalog/patient', { first_name: first, last_name: last, dob } satisfies PatientKeyQuery),
  zuletzt: (limit = 10) => list<string>('/catalog/zuletzt', { limit } satisfies LimitQuery),
};

export const favoritesApi = {
  list: () => list<string>('/me/favoriten'),
  add: (catalogItemId: string, write: Write) =>
    apiClient.post<OkReply>('/me/favoriten', { catalog_item_id: catalogItemId } satisfies FavoriteRequest, write),
  remove: (catalogItemId: string, write: Write) => apiClient.delete<OkReply>(`/me/favoriten/${enc(catalogItemId)}`, write),
};

export const requestsApi = {
  list: (params: RequestListQuery = {}) =>
    list<RequestListItem>('/requests', { direction: params.direction, status: params.status }),
  get: (id: string) => apiClient.get<RequestRow>(`/requests/${id}`),
  create: (body: CreateRequestBody, write: Write) => apiClient.post<IdReply>('/requests', body, write),
  updateStatus: (id: string, body: UpdateStatusBody, write: Write) => apiClient.put<SavedReply>(`/requests/${id}/status`, body, write),
  history: (id: string) => list<StatusHistoryJson>(`/requests/${id}/history`),
  remove: (id: string, write: Write) => apiClient.delete<OkReply>(`/requests/${id}`, write),
  confirmReceived: (id: string, write: Write) => apiClient.post<SavedReply>(`/requests/${id}/confirm-received`, undefined, write),
};

export const batchNoteApi = {
  set: (batchId: string, note: string, write: Write) =>
    apiClient.post<OkReply>('/requests/batch-note', { batch_id: batchId, general_note: note } satisfies SetBatchNoteBody, write),
  async get(batchId: string): Promise<string | null> {
    const reply = await apiClient.get<BatchNoteReply | null>(`/requests/batch-note/${batchId}`);
    return reply?.general_note ?? null;
  },
};

export const archiveApi = {
  list: (params: RequestArchiveQuery) => apiClient.get<ArchivePage>('/requests/archive', { ...params }),
  getSettings: () => apiClient.get<ArchiveSettingsReply>('/archive-settings'),
  setSettings: (hours: number, write: Write) =>
    apiClient.put<SavedReply>('/archive-settings', { archive_delay_hours: hours } satisfies SetArchiveSettingsRequest, write),
  now: (write: Write) => apiClient.post<OkReply>('/archive-now', undefined, write),
};

export const searchApi = {
  search: (q: string) => apiClient.get<SearchResult>('/search', { q } satisfies SearchQuery),
};

export const statsApi = {
  period: (von: string, bis: string) => apiClient.get<PeriodStats>('/stats/period', { von, bis } satisfies DateRangeQuery),
};

export const attachmentsApi = {
  list: (id: string) => list<AttachmentJson>(`/requests/${id}/attachments`),
  upload: (id: string, file: NamedFile, write: Write) =>
    apiClient.post<IdReply>(`/requests/${id}/attachments`, uploadBody<UploadAttachmentRequest>({ file_name: file.name }, file.bytes), write),
  fetchBytes: (id: string, attachmentId: string) => apiClient.bytes(`/requests/${id}/attachments/${attachmentId}`),
  async download(id: string, attachmentId: string, name: string): Promise<void> {
    await saveBlob(name, await attachmentsApi.fetchBytes(id, attachmentId));
  },
};
