// The archived requests the filters found, one row each, the patient leading
// to the request's page.
import type { RequestRow } from '../../api/types';
import { EmptyState, PatientLabel, RouteLink, StatusBadge } from '../../components';
import { formatDate } from '../../lib/format';
import { labelOf, REQUEST_TYPE_LABELS } from '../../lib/labels';

const HEAD = ['Datum', 'Patient', 'Typ', 'Partner', 'Status', 'Bearbeiter'];

export function ArchiveTable({
  rows,
  partnerName,
  bearbeiterOf,
}: {
  rows: RequestRow[];
  partnerName: (id: string) => string;
  bearbeiterOf: (row: RequestRow) => string;
}) {
  if (rows.length === 0) return <EmptyState title="Keine archivierten Anfragen" hint="Für diese Filter gibt es keine Einträge." />;
  return (
    <div className="max-h-[70vh] overflow-auto rounded-xl border border-slate-200 bg-white">
      <table className="w-full text-left text-sm">
        <thead data-sticky="" className="sticky top-0 bg-slate-50 text-xs font-semibold uppercase tracking-wide text-slate-500">
          <tr>
            {HEAD.map((h) => (
              <th key={h} scope="col" className="px-4 py-2">
                {h}
              </th>
            ))}
          </tr>
        </thead>
        <tbody className="divide-y divide-slate-100">
          {rows.map((r) => (
            <tr key={r.id}>
              <td className="whitespace-nowrap px-4 py-2 tabular-nums">{formatDate(r.created_at)}</td>
              <td className="px-4 py-2">
                <RouteLink to={'/anfrage/' + r.id} className="text-blue-700 underline">
                  <PatientLabel lastName={r.patient_last_name} firstName={r.patient_first_name} />
                </RouteLink>
              </td>
              <td className="px-4 py-2">{labelOf(REQUEST_TYPE_LABELS, r.request_type)}</td>
              <td className="wrap-anywhere px-4 py-2">{partnerName(r.partner_id)}</td>
              <td className="px-4 py-2">
                <StatusBadge status={r.status} />
              </td>
              <td className="wrap-anywhere px-4 py-2">{bearbeiterOf(r)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
