// The server's status, which needs no login: whether the organisation is set
// up and unlocked, and its name.
import { apiClient } from './client';
import type { StatusResponse } from './types/status';

export const statusApi = {
  status: () => apiClient.get<StatusResponse>('/status'),
};
