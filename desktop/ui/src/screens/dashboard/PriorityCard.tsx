// The dashboard's requests that need the user first: the urgent ones and
// those waiting for an answer.
import { CheckCircle2 } from 'lucide-react';
import type { RequestListItem } from '../../api/types';
import { Card, PatientLabel, RouteLink, StatusBadge } from '../../components';
import { formatRelative } from '../../lib/format';
import { labelOf, REQUEST_TYPE_LABELS } from '../../lib/labels';
import { prioritySubtitle } from './dashboardFigures';

export function PriorityCard({ urgent, waiting }: { urgent: RequestListItem[]; waiting: RequestListItem[] }) {
  return (
    <Card title="Priorität" subtitle={prioritySubtitle(urgent.length)}>
      {urgent.length === 0 && waiting.length === 0 ? (
        <p className="flex items-center gap-2 text-sm text-emerald-700">
          <CheckCircle2 aria-hidden className="h-4 w-4" />
          Nichts offen — alles bearbeitet.
        </p>
      ) : (
        <div className="space-y-4">
          <section aria-label="Dringend">
            <h3 className="mb-1 text-xs font-semibold uppercase tracking-wide text-red-600">Dringend</h3>
            <ul className="space-y-1">
              {urgent.map((r) => (
                <li key={r.id}>
                  <RouteLink to={'/anfrage/' + r.id} className="flex items-center justify-between gap-2 rounded px-2 py-1 hover:bg-slate-50">
                    <span>
                      <PatientLabel className="block text-sm font-medium text-slate-900" lastName={r.patient_last_name} firstName={r.patient_first_name} />
                      <span className="block text-xs text-slate-500">
                        {labelOf(REQUEST_TYPE_LABELS, r.request_type)} · {formatRelative(r.created_at)}
                      </span>
                    </span>
                    <StatusBadge status={r.status} />
                  </RouteLink>
                </li>
              ))}
            </ul>
          </section>
          <section aria-label="Wartet auf mich">
            <div className="mb-1 flex items-center justify-between">
              <h3 className="text-xs font-semibold uppercase tracking-wide text-slate-500">Wartet auf mich</h3>
              <RouteLink to="/anfragen" className="text-xs text-blue-700 underline">
                Alle in der Inbox
              </RouteLink>
            </div>
            <ul className="space-y-1">
              {waiting.slice(0, 6).map((r) => (
                <li key={r.id}>
                  <RouteLink to={'/anfrage/' + r.id} className="flex justify-between gap-2 rounded px-2 py-1 text-sm hover:bg-slate-50">
                    <PatientLabel className="text-slate-900" lastName={r.patient_last_name} firstName={r.patient_first_name} />
                    <span className="text-xs text-slate-500">{formatRelative(r.updated_at)}</span>
                  </RouteLink>
                </li>
              ))}
            </ul>
          </section>
        </div>
      )}
    </Card>
  );
}
