import { apiClient } from './client';
import type { Json } from './types';

export const identityApi = {
  get: () => apiClient.get<Json>('/identity'),
};

export const relayApi = {
  status: () => apiClient.get<Json>('/relay/status'),
  syncNow: () => apiClient.post<{ sent: number; received: number }>('/relay/sync-now'),
};

export const relaySettingsApi = {
  get: () => apiClient.get<Json>('/settings/relay'),
  set: (url: string | null) => apiClient.put<Json>('/settings/relay', { url }),
};
