// The patients shared with a partner, found by name and narrowed by the
// filter, each marked as a favourite by its star.
import { Star } from 'lucide-react';
import type { PatientListJson } from '../../api/types';
import { Badge, EmptyState, PagedList, PatientLabel, SearchInput, SelectField } from '../../components';
import { formatDate } from '../../lib/format';
import { PATIENT_FILTERS, shownPatients, type PatientFilter } from './partnerRules';

export function SharedPatientList({
  patients,
  filter,
  setFilter,
  search,
  setSearch,
  toggleFavorite,
}: {
  patients: readonly PatientListJson[];
  filter: PatientFilter;
  setFilter: (f: PatientFilter) => void;
  search: string;
  setSearch: (s: string) => void;
  toggleFavorite: (id: string, favorite: boolean) => void;
}) {
  const shown = shownPatients(patients, filter, search);
  return (
    <div className="space-y-3">
      <div className="grid grid-cols-1 gap-3 sm:grid-cols-[1fr_16rem] sm:items-end">
        <SearchInput placeholder="Patient suchen…" value={search} onChange={setSearch} />
        <SelectField label="Filter" value={filter} onChange={(v) => setFilter(v as PatientFilter)} options={PATIENT_FILTERS} />
      </div>
      {shown.length === 0 ? (
        <EmptyState
          title="Keine gemeinsamen Patienten"
          hint="Werden unter dem Menüpunkt „Patienten“ angelegt und dieser Praxis dort zugeordnet."
        />
      ) : (
        // Another search starts at its first page.
        <PagedList key={`${filter}\n${search}`} items={shown} label="Patienten">
          {(rows) => (
            <ul className="divide-y divide-slate-100 rounded-xl border border-slate-200 bg-white" data-testid="shared-patients">
              {rows.map((p) => (
                // A name without blanks wraps inside the row; the star stays in reach.
                <li key={p.id} className="flex items-center justify-between gap-4 px-4 py-3">
                  <div className="min-w-0">
                    <div className="flex flex-wrap items-center gap-2">
                      <PatientLabel className="min-w-0 break-words font-medium text-slate-900" lastName={p.last_name} firstName={p.first_name} />
                      {p.open_request_count > 0 && <Badge tone="amber">{p.open_request_count} offen</Badge>}
                    </div>
                    <div className="text-xs text-slate-500">geb. {formatDate(p.dob)}</div>
                  </div>
                  <button
                    type="button"
                    title="Favorit"
                    aria-label="Favorit"
                    aria-pressed={p.is_favorite}
                    onClick={() => toggleFavorite(p.id, p.is_favorite)}
                    className="shrink-0 rounded p-1 hover:bg-slate-100"
                  >
                    <Star aria-hidden className={`h-5 w-5 ${p.is_favorite ? 'fill-amber-400 text-amber-500' : 'text-slate-400'}`} />
                  </button>
                </li>
              ))}
            </ul>
          )}
        </PagedList>
      )}
    </div>
  );
}
