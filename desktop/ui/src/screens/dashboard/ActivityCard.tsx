// The dashboard's latest activity: the first few audit entries of the kinds
// worth a glance, worded with who did them.
import type { AuditEntry } from '../../api/types';
import { Card, IsolatedText } from '../../components';
import { auditEntryParts, isFeedEntry } from '../../lib/audit';
import { formatRelative } from '../../lib/format';

export function ActivityCard({ entries, nameOf }: { entries: AuditEntry[]; nameOf: (email: string) => string }) {
  const feed = entries.filter(isFeedEntry).slice(0, 6);
  return (
    <Card title="Aktivität">
      {feed.length === 0 ? (
        <p className="text-sm text-slate-500">Noch keine Aktivität.</p>
      ) : (
        <ul className="space-y-2">
          {feed.map((e, i) => (
            <li key={i} className="text-sm">
              <IsolatedText className="block text-slate-800" parts={auditEntryParts(e, nameOf)} />
              <span className="block text-xs text-slate-500">{formatRelative(e.at)}</span>
            </li>
          ))}
        </ul>
      )}
    </Card>
  );
}
