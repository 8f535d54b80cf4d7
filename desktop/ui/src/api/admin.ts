// The administration group's calls: the audit log, backups, and the network
// address and certificate a second workstation needs.
import { saveBlob } from '../lib/files';
import { apiClient, list, type Write } from './client';
import type { AuditEntry, AuditLogQuery, BackupStatus, NetworkInfoResponse } from './types/admin';

export const auditApi = {
  list: (limit = 200, targetId?: string) =>
    list<AuditEntry>('/audit-log', { limit, target_id: targetId } satisfies AuditLogQuery),
};

export const backupApi = {
  status: () => apiClient.get<BackupStatus>('/backup-status'),
  now: (write: Write) => apiClient.post<BackupStatus>('/backup-now', undefined, write),
};

export const networkApi = {
  info: () => apiClient.get<NetworkInfoResponse>('/network-info'),
  async downloadCert(): Promise<void> {
    await saveBlob('veltrano-zertifikat.pem', await apiClient.bytes('/tls-cert'));
  },
};
