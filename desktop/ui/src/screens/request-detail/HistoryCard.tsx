// The status changes of one request, newest on top, with their comments and
// who made them.
import type { StatusHistoryJson } from '../../api/types';
import { Card, EmptyText } from '../../components';
import { formatDateTime } from '../../lib/format';
import { labelOf, REQUEST_STATUS_LABELS } from '../../lib/labels';

// The server lists the changes oldest first; the newest stands on top here.
export function HistoryCard({ history }: { history: StatusHistoryJson[] }) {
  return (
    <Card title="Verlauf">
      {history.length === 0 ? (
        <EmptyText>Noch keine Statusänderungen.</EmptyText>
      ) : (
        <ol className="space-y-3">
          {[...history].reverse().map((h) => (
            <li key={h.id} className="border-l-2 border-slate-200 pl-3">
              <div className="text-sm text-slate-700">
                {labelOf(REQUEST_STATUS_LABELS, h.old_status)} → <strong>{labelOf(REQUEST_STATUS_LABELS, h.new_status)}</strong>
              </div>
              {h.comment && <div className="wrap-anywhere whitespace-pre-line text-sm text-slate-900">{h.comment}</div>}
              <div className="text-xs text-slate-500">
                <bdi>{h.changed_by}</bdi> · {formatDateTime(h.changed_at)}
              </div>
            </li>
          ))}
        </ol>
      )}
    </Card>
  );
}
