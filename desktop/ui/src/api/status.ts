import { apiClient } from './client';
import type { ServerStatus } from './types';

export const statusApi = {
  status: () => apiClient.get<ServerStatus>('/status'),
};
