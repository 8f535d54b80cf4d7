import { apiClient } from './client';
import type { StatusResponse } from './types/status';

export const statusApi = {
  status: () => apiClient.get<StatusResponse>('/status'),
};
