// The organisation's own calls: its identity (keys and fingerprint) and the
// relay, its address, its status and a run on demand.
import { apiClient, type Write } from './client';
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
  syncNow: (write: Write) => apiClient.post<RelaySyncResult>('/relay/sync-now', undefined, write),
};

export const relaySettingsApi = {
  get: () => apiClient.get<RelaySettingsResponse>('/settings/relay'),
  set: (url: string | null, write: Write) =>
    apiClient.put<RelayConfigSetReply>('/settings/relay', { url } satisfies SetRelayConfigRequest, write),
};
