// The visits the filters leave, one row each with patient, practice, reason,
// appointment and status, fifty a page; a row opens the visit.
import { Home } from 'lucide-react';
import type { HausbesuchReply } from '../../api/types';
import { Badge, EmptyState, IsolatedText, PagedList, PatientLabel } from '../../components';
import { formatDate, formatRelative } from '../../lib/format';
import { labelOf, VISIT_PRIORITY_LABELS, VISIT_REASON_LABELS } from '../../lib/labels';
import { isolated } from '../../lib/textParts';
import { VisitStatusBadge } from './VisitStatusBadge';

export function VisitList({
  visits,
  practiceName,
  onOpen,
  pageKey,
}: {
  visits: readonly HausbesuchReply[];
  practiceName: (partnerId: string) => string;
  onOpen: (id: string) => void;
  // Changes with the filters, which start the list at its first page again.
  pageKey: string;
}) {
  if (visits.length === 0) {
    return (
      <EmptyState
        icon={<Home className="h-8 w-8" />}
        title="Keine Hausbesuche"
        hint="Über „Hausbesuch anfragen“ einen neuen Termin mit einer Partnerpraxis abstimmen."
      />
    );
  }
  return (
    <PagedList key={pageKey} items={visits} label="Hausbesuche">
      {(rows) => (
        <ul className="divide-y divide-slate-100 rounded-xl border border-slate-200 bg-white" data-testid="visit-list">
          {rows.map((v) => (
            <li key={v.id}>
              <button
                type="button"
                onClick={() => onOpen(v.id)}
                className="flex w-full items-start justify-between gap-4 px-4 py-3 text-left hover:bg-slate-50"
              >
                <div className="min-w-0">
                  <div className="flex flex-wrap items-center gap-2">
                    <PatientLabel className="font-semibold text-slate-900" lastName={v.patient_last_name} firstName={v.patient_first_name} />
                    <span className="text-sm text-slate-500">geb. {formatDate(v.patient_dob)}</span>
                    {v.prioritaet !== 'routine' && (
                      <Badge tone={v.prioritaet === 'notfall' ? 'red' : 'amber'}>{labelOf(VISIT_PRIORITY_LABELS, v.prioritaet)}</Badge>
                    )}
                  </div>
                  <IsolatedText
                    className="block text-sm text-slate-600"
                    parts={[
                      isolated(practiceName(v.partner_id)),
                      ` · ${labelOf(VISIT_REASON_LABELS, v.grund)}`,
                      v.bestaetigter_termin ? ` · Termin: ${formatDate(v.bestaetigter_termin)}` : '',
                    ]}
                  />
                </div>
                <div className="flex shrink-0 flex-col items-end gap-1">
                  <VisitStatusBadge status={v.status} />
                  <span className="text-xs text-slate-400">{formatRelative(v.updated_at)}</span>
                </div>
              </button>
            </li>
          ))}
        </ul>
      )}
    </PagedList>
  );
}
