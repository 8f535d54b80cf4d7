import { saveBlob } from '../lib/files';
import { apiClient, list } from './client';
import type { AuditEntry } from './types';

export interface BackupStatus {
  last_success_at: string | null;
  last_error: string | null;
  [key: string]: unknown;
}

export const auditApi = {
  list: (limit = 200, targetId?: string) => list<AuditEntry>('/audit-log', { limit, target_id: targetId }),
};

export const backupApi = {
  status: () => apiClient.get<BackupStatus>('/backup-status'),
  now: () => apiClient.post<BackupStatus>('/backup-now'),
};

export const networkApi = {
  info: () => apiClient.get<{ lan_url: string | null }>('/network-info'),
  async downloadCert(): Promise<void> {
    await saveBlob('veltrano-zertifikat.pem', await apiClient.bytes('/tls-cert'));
  },
};
