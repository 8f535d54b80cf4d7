// The audit trail of one request: every action on it, who did it and when.
import type { AuditEntry } from '../../api/types';
import { Card, EmptyText } from '../../components';
import { auditDetail } from '../../lib/audit';
import { formatDateTime } from '../../lib/format';
import { AUDIT_ACTION_LABELS, labelOf } from '../../lib/labels';

export function AuditCard({ entries }: { entries: AuditEntry[] }) {
  return (
    <Card title="Audit-Protokoll" subtitle="Vollständig, unveränderlich — jede Aktion zu dieser Anfrage">
      {entries.length === 0 ? (
        <EmptyText>Noch keine protokollierten Aktionen.</EmptyText>
      ) : (
        <ul className="space-y-2">
          {entries.map((e, i) => (
            <li key={i}>
              <div className="text-sm text-slate-800">
                {labelOf(AUDIT_ACTION_LABELS, e.action)}
                {e.detail && (
                  <>
                    {' · '}
                    <bdi>{auditDetail(e)}</bdi>
                  </>
                )}
              </div>
              <div className="text-xs text-slate-500">
                <bdi>{e.actor}</bdi> · {formatDateTime(e.at)}
              </div>
            </li>
          ))}
        </ul>
      )}
    </Card>
  );
}
