// The home visits' filters: search text, status, priority and practice.
import { Card, PartnerPicker, SearchInput, SelectField } from '../../components';
import { VISIT_PRIORITY_LABELS, VISIT_STATUS_LABELS } from '../../lib/labels';
import { ALL, OPEN, type VisitFilter } from './visitRules';

const entries = (table: Record<string, string>) => Object.entries(table).map(([value, label]) => ({ value, label }));
const hidden = (label: string) => <span className="sr-only">{label}</span>;

export function VisitFilterBar({
  filter,
  onChange,
  practices,
}: {
  filter: VisitFilter;
  onChange: (f: VisitFilter) => void;
  practices: readonly { id: string; name: string }[];
}) {
  const set = (patch: Partial<VisitFilter>) => onChange({ ...filter, ...patch });
  return (
    <Card className="mb-4">
      {/* The search takes two columns, so its placeholder is read whole. */}
      <div className="grid items-end gap-3 md:grid-cols-5">
        <div className="md:col-span-2">
          <SearchInput value={filter.search} onChange={(search) => set({ search })} placeholder="Patient, Praxis, Grund suchen…" />
        </div>
        <SelectField
          label={hidden('Status')}
          value={filter.status}
          onChange={(status) => set({ status })}
          options={[{ value: OPEN, label: 'Nur offene' }, { value: ALL, label: 'Alle Status' }, ...entries(VISIT_STATUS_LABELS)]}
        />
        <SelectField
          label={hidden('Priorität')}
          value={filter.prioritaet}
          onChange={(prioritaet) => set({ prioritaet })}
          options={[{ value: ALL, label: 'Alle Prioritäten' }, ...entries(VISIT_PRIORITY_LABELS)]}
        />
        {practices.length > 1 && (
          <PartnerPicker
            partners={practices}
            value={filter.partnerId}
            onChange={(partnerId) => set({ partnerId })}
            label="Praxis"
            hideLabel
            allLabel="Alle Praxen"
            allValue={ALL}
          />
        )}
      </div>
    </Card>
  );
}
