import { Search } from 'lucide-react';
import type { PartnerListRow, UserEntry } from '../../api/types';
import { PartnerPicker, SelectField } from '../../components';
import { INPUT } from '../../components/Fields';
import { REQUEST_STATUS_LABELS, REQUEST_TYPE_LABELS } from '../../lib/labels';
import { displayNameOf } from '../../lib/people';
import { ALL, type ArchiveFilter } from './useArchive';

const options = (table: Record<string, string>) => Object.entries(table).map(([value, label]) => ({ value, label }));
// "alle" stands for no choice; the fields know "" for it.
const shown = (v: string) => (v === ALL ? '' : v);
const chosen = (v: string) => v || ALL;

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
  const people = [...users]
    .map((u) => ({ value: u.email, label: displayNameOf(users, u.email) }))
    .sort((a, b) => a.label.localeCompare(b.label, 'de-DE'));
  return (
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
        value={shown(filter.partnerId)}
        onChange={(v) => onChange({ partnerId: chosen(v) })}
        allLabel="Alle Partner"
        hideLabel
      />
      <SelectField
        label={<span className="sr-only">Typ</span>}
        value={shown(filter.requestType)}
        onChange={(v) => onChange({ requestType: chosen(v) })}
        options={options(REQUEST_TYPE_LABELS)}
        empty="Alle Typen"
      />
      <SelectField
        label={<span className="sr-only">Status</span>}
        value={shown(filter.status)}
        onChange={(v) => onChange({ status: chosen(v) })}
        options={options(REQUEST_STATUS_LABELS)}
        empty="Alle Status"
      />
      <SelectField
        label={<span className="sr-only">Bearbeiter</span>}
        value={shown(filter.bearbeiter)}
        onChange={(v) => onChange({ bearbeiter: chosen(v) })}
        options={people}
        empty="Alle Bearbeiter"
      />
      <SelectField
        label={<span className="sr-only">Quartal</span>}
        value={shown(filter.quarter)}
        onChange={(v) => onChange({ quarter: chosen(v) })}
        options={quarters.map((q) => ({ value: q, label: q }))}
        empty="Alle Quartale"
      />
    </div>
  );
}
