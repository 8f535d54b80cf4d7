// The orders group's calls: requests with their status, attachments and
// receipts, drafts of collective orders, the catalogue and its favourites,
// medication automations, the archive, search and the period figures.
import { saveBlob, type NamedFile } from '../lib/files';
import { uploadBody } from '../lib/bytes';
import { apiClient, enc, list } from './client';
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
  upsert: (body: UpsertDraftRequest) => apiClient.post<IdReply>('/drafts', body),
  remove: (id: string) => apiClient.delete<OkReply>(`/drafts/${id}`),
};

export const automationsApi = {
  list: () => list<AutomationJson>('/automations'),
  create: (body: CreateAutomationRequest) => apiClient.post<IdReply>('/automations', body),
  setStatus: (id: string, status: string, version?: string) =>
    apiClient.put<SavedReply>(`/automations/${id}/status`, { status } satisfies SetAutomationStatusRequest, version),
  remove: (id: string, version?: string) => apiClient.delete<OkReply>(`/automations/${id}`, version),
};

export const catalogApi = {
  list: () => list<CatalogItemJson>('/catalog'),
  add: (body: AddCatalogItemRequest) => apiClient.post<IdReply>('/catalog', body),
  praxisfavoriten: (limit = 10) => list<TopCatalogItemJson>('/catalog/praxisfavoriten', { limit } satisfies LimitQuery),
  fuerPatient: (first: string, last: string, dob: string) =>
    list<OrderedCatalogItemJson>('/catalog/patient', { first_name: first, last_name: last, dob } satisfies PatientKeyQuery),
  zuletzt: (limit = 10) => list<string>('/catalog/zuletzt', { limit } satisfies LimitQuery),
};

export const favoritesApi = {
  list: () => list<string>('/me/favoriten'),
  add: (catalogItemId: string) =>
    apiClient.post<OkReply>('/me/favoriten', { catalog_item_id: catalogItemId } satisfies FavoriteRequest),
  remove: (catalogItemId: string) => apiClient.delete<OkReply>(`/me/favoriten/${enc(catalogItemId)}`),
};

export const requestsApi = {
  list: (params: RequestListQuery = {}) =>
    list<RequestListItem>('/requests', { direction: params.direction, status: params.status }),
  get: (id: string) => apiClient.get<RequestRow>(`/requests/${id}`),
  create: (body: CreateRequestBody) => apiClient.post<IdReply>('/requests', body),
  updateStatus: (id: string, body: UpdateStatusBody, version?: string) => apiClient.put<SavedReply>(`/requests/${id}/status`, body, version),
  history: (id: string) => list<StatusHistoryJson>(`/requests/${id}/history`),
  remove: (id: string) => apiClient.delete<OkReply>(`/requests/${id}`),
  confirmReceived: (id: string, version?: string) => apiClient.post<SavedReply>(`/requests/${id}/confirm-received`, undefined, version),
};

export const batchNoteApi = {
  set: (batchId: string, note: string) =>
    apiClient.post<OkReply>('/requests/batch-note', { batch_id: batchId, general_note: note } satisfies SetBatchNoteBody),
  async get(batchId: string): Promise<string | null> {
    const reply = await apiClient.get<BatchNoteReply | null>(`/requests/batch-note/${batchId}`);
    return reply?.general_note ?? null;
  },
};

export const archiveApi = {
  list: (params: RequestArchiveQuery) => apiClient.get<ArchivePage>('/requests/archive', { ...params }),
  getSettings: () => apiClient.get<ArchiveSettingsReply>('/archive-settings'),
  setSettings: (hours: number, version?: string) =>
    apiClient.put<SavedReply>('/archive-settings', { archive_delay_hours: hours } satisfies SetArchiveSettingsRequest, version),
  now: () => apiClient.post<OkReply>('/archive-now'),
};

export const searchApi = {
  search: (q: string) => apiClient.get<SearchResult>('/search', { q } satisfies SearchQuery),
};

export const statsApi = {
  period: (von: string, bis: string) => apiClient.get<PeriodStats>('/stats/period', { von, bis } satisfies DateRangeQuery),
};

export const attachmentsApi = {
  list: (id: string) => list<AttachmentJson>(`/requests/${id}/attachments`),
  upload: (id: string, file: NamedFile) =>
    apiClient.post<IdReply>(`/requests/${id}/attachments`, uploadBody<UploadAttachmentRequest>({ file_name: file.name }, file.bytes)),
  fetchBytes: (id: string, attachmentId: string) => apiClient.bytes(`/requests/${id}/attachments/${attachmentId}`),
  async download(id: string, attachmentId: string, name: string): Promise<void> {
    await saveBlob(name, await attachmentsApi.fetchBytes(id, attachmentId));
  },
};
