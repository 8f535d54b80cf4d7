// The dashboard's deadline warnings: the practices whose acceptance deadline
// is near or has passed this quarter.
import { AlertTriangle, Lock } from 'lucide-react';
import type { PartnerDeadlineStatus } from '../../api/types';
import { Card } from '../../components';
import { formatDate } from '../../lib/format';

export function DeadlinesCard({ deadlines }: { deadlines: PartnerDeadlineStatus[] }) {
  const shown = deadlines.filter((d) => d.locked || d.warning);
  return (
    <Card title="Fristen">
      {shown.length === 0 ? (
        <p className="text-sm text-slate-500">Keine Fristen-Warnungen von Ihren Praxis-Partnern.</p>
      ) : (
        <ul className="space-y-2">
          {shown.map((d) => (
            <li key={d.partner_id} className="flex items-start gap-2 text-sm">
              {d.locked ? (
                <Lock aria-label="gesperrt" className="mt-0.5 h-4 w-4 text-red-600" />
              ) : (
                <AlertTriangle aria-label="Warnung" className="mt-0.5 h-4 w-4 text-amber-600" />
              )}
              <span>
                <span className="block font-medium text-slate-900">{d.partner_name}</span>
                <span className="block text-slate-600">
                  {d.locked ? `Annahmeschluss erreicht (bis ${formatDate(d.quarter_end_date)})` : `Noch ${d.days_until_quarter_end} Tage bis Annahmeschluss`}
                </span>
              </span>
            </li>
          ))}
        </ul>
      )}
    </Card>
  );
}
