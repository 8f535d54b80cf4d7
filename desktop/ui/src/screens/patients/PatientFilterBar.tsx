// The patients' search, the choice of grouping by living group or by
// practice, and the chips that narrow the list.
import { Card, Chip, SearchInput } from '../../components';
import type { Chip as FilterChip, View } from './patientRules';

const VIEWS: { key: View; label: string }[] = [
  { key: 'wg', label: 'Nach WG' },
  { key: 'praxis', label: 'Nach Praxis' },
];

export function PatientFilterBar({
  search,
  onSearch,
  view,
  onView,
  chips,
  active,
  onToggle,
}: {
  search: string;
  onSearch: (text: string) => void;
  view: View;
  onView: (view: View) => void;
  chips: FilterChip[];
  active: ReadonlySet<string>;
  onToggle: (id: string) => void;
}) {
  return (
    <Card className="mb-4">
      <div className="flex flex-wrap items-center gap-3">
        <div className="min-w-64 flex-1">
          <SearchInput value={search} onChange={onSearch} label="Suche" placeholder="Patient, Praxis, WG, Adresse, Geburtsdatum, Medikament …" />
        </div>
        <div className="flex gap-1 rounded-lg bg-slate-100 p-1" role="group" aria-label="Ansicht">
          {VIEWS.map((v) => (
            <button
              key={v.key}
              type="button"
              aria-pressed={view === v.key}
              onClick={() => onView(v.key)}
              className={`rounded-md px-3 py-1 text-sm font-medium focus-visible:outline focus-visible:outline-2 focus-visible:outline-blue-600 ${
                view === v.key ? 'bg-white text-slate-900 shadow-sm' : 'text-slate-600 hover:text-slate-900'
              }`}
            >
              {v.label}
            </button>
          ))}
        </div>
      </div>
      <div className="mt-3 flex flex-wrap gap-2" data-testid="patient-chips">
        {chips.map((c) => (
          <Chip key={c.id} count={c.count} selected={active.has(c.id)} disabled={c.count === 0 && !active.has(c.id)} onClick={() => onToggle(c.id)}>
            {c.label}
          </Chip>
        ))}
      </div>
    </Card>
  );
}
