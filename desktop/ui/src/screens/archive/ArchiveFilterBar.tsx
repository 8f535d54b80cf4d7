// The archive's filters: the search text, partner, type, status, responsible
// employee and quarter, and the chosen patient, whose chip gives the whole
// archive back.
import { Search } from 'lucide-react';
import type { PartnerListRow, UserEntry } from '../../api/types';
import { Chip, PartnerPicker, PatientLabel, SelectField } from '../../components';
import { INPUT } from '../../components/Fields';
import { formatDate } from '../../lib/format';
import { REQUEST_STATUS_LABELS, REQUEST_TYPE_LABELS } from '../../lib/labels';
import { displayNameOf } from '../../lib/people';
import { ALL, type ArchiveFilter } from './useArchive';
import { sortedByLabel } from '../../lib/collate';

const options = (table: Record<string, string>) => Object.entries(table).map(([value, label]) => ({ value, label }));

export function ArchiveFilterBar({
  filter,
  onChange,
  partners,
  users,
  quarters,
}: {
  filter: ArchiveFilter;
  onChange: (part: Partial<ArchiveFilter>) => void;
  partners: PartnerListRow[];
  users: UserEntry[];
  quarters: string[];
}) {
  const people = sortedByLabel(users.map((u) => ({ value: u.email, label: displayNameOf(users, u.email) })));
  const patient = filter.patient;
  return (
    <div className="space-y-2">
      {patient && (
        <div role="group" aria-label="Gewählter Patient" className="flex items-center gap-2 text-sm text-slate-600">
          Nur die Anfragen von
          <Chip tone="blue" onRemove={() => onChange({ patient: null })} removeLabel="Alle Patienten zeigen">
            <PatientLabel lastName={patient.last_name} firstName={patient.first_name} /> · geb. {formatDate(patient.dob)}
          </Chip>
        </div>
      )}
      <div className="grid grid-cols-1 items-end gap-3 md:grid-cols-3 xl:grid-cols-6">
        <div className="relative md:col-span-3 xl:col-span-1">
          <Search aria-hidden className="pointer-events-none absolute left-2.5 top-2.5 h-4 w-4 text-slate-400" />
          <input
            type="search"
            aria-label="Suche im Archiv"
            className={`${INPUT} pl-8`}
            placeholder="Patient, Medikament, Beschreibung…"
            value={filter.q}
            onChange={(e) => onChange({ q: e.target.value })}
          />
        </div>
        <PartnerPicker
          partners={partners}
          value={filter.partnerId}
          onChange={(v) => onChange({ partnerId: v })}
          allLabel="Alle Partner"
          allValue={ALL}
          hideLabel
        />
        <SelectField
          label={<span className="sr-only">Typ</span>}
          value={filter.requestType}
          onChange={(v) => onChange({ requestType: v })}
          options={options(REQUEST_TYPE_LABELS)}
          empty="Alle Typen"
          emptyValue={ALL}
        />
        <SelectField
          label={<span className="sr-only">Status</span>}
          value={filter.status}
          onChange={(v) => onChange({ status: v })}
          options={options(REQUEST_STATUS_LABELS)}
          empty="Alle Status"
          emptyValue={ALL}
        />
        <SelectField
          label={<span className="sr-only">Bearbeiter</span>}
          value={filter.bearbeiter}
          onChange={(v) => onChange({ bearbeiter: v })}
          options={people}
          empty="Alle Bearbeiter"
          emptyValue={ALL}
        />
        <SelectField
          label={<span className="sr-only">Quartal</span>}
          value={filter.quarter}
          onChange={(v) => onChange({ quarter: v })}
          options={quarters.map((q) => ({ value: q, label: q }))}
          empty="Alle Quartale"
          emptyValue={ALL}
        />
      </div>
    </div>
  );
}
