// The organisation's own calls: its identity (keys and fingerprint) and the
// relay, its address, its status and a run on demand.
import { apiClient } from './client';
import type {
  IdentityResponse,
  RelayConfigSetReply,
  RelaySettingsResponse,
  RelayStatusResponse,
  RelaySyncResult,
  SetRelayConfigRequest,
} from './types/organisation';

export const identityApi = {
  get: () => apiClient.get<IdentityResponse>('/identity'),
};

export const relayApi = {
  status: () => apiClient.get<RelayStatusResponse>('/relay/status'),
  syncNow: () => apiClient.post<RelaySyncResult>('/relay/sync-now'),
};

export const relaySettingsApi = {
  get: () => apiClient.get<RelaySettingsResponse>('/settings/relay'),
  set: (url: string | null) => apiClient.put<RelayConfigSetReply>('/settings/relay', { url } satisfies SetRelayConfigRequest),
};
