// The dashboard's figures of the current month: orders in all, done, open
// and with questions asked.
import type { PeriodStats } from '../../api/types';
import { Card, Skeleton } from '../../components';
import { labelOf, REQUEST_TYPE_LABELS } from '../../lib/labels';

export function MonthCard({ subtitle, stats, loading }: { subtitle: string; stats: PeriodStats | null; loading: boolean }) {
  const figures: [string, number][] = [
    ['Bestellungen gesamt', stats?.total ?? 0],
    ['Erledigt', stats?.completed ?? 0],
    ['Offen', stats?.open ?? 0],
    ['Rückfragen', stats?.info_requested ?? 0],
  ];
  return (
    <Card title="Diesen Monat" subtitle={subtitle}>
      {loading ? (
        <Skeleton className="h-24 w-full" />
      ) : (
        <div className="flex flex-wrap gap-8">
          <dl className="grid grid-cols-2 gap-4">
            {figures.map(([label, value]) => (
              <div key={label}>
                <dd className="text-2xl font-semibold text-slate-900">{value}</dd>
                <dt className="text-xs text-slate-500">{label}</dt>
              </div>
            ))}
          </dl>
          {stats && stats.by_type.length > 0 && (
            <div>
              <h3 className="mb-1 text-xs font-semibold uppercase tracking-wide text-slate-500">Nach Typ</h3>
              <ul className="space-y-0.5 text-sm">
                {stats.by_type.map((t) => (
                  <li key={t.request_type}>
                    <span className="font-semibold tabular-nums">{t.count}</span> {labelOf(REQUEST_TYPE_LABELS, t.request_type)}
                  </li>
                ))}
              </ul>
            </div>
          )}
        </div>
      )}
    </Card>
  );
}
