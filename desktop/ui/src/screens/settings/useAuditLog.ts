// The organisation's audit log, its newest entries; a log that cannot be
// loaded shows as empty.
import { auditApi } from '../../api';
import type { AuditEntry } from '../../api/types';
import { useResource } from '../../hooks/useResource';

export const AUDIT_LIMIT = 200;

export function useAuditLog() {
  return useResource(() => auditApi.list(AUDIT_LIMIT).catch((): AuditEntry[] => []), []);
}
