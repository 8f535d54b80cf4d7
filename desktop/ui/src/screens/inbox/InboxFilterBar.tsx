// Tabs, partner, quarter, "mine", patient search, the view switch and, in the
// flat view, the order.
import type { PartnerListRow } from '../../api/types';
import { CheckBox, PartnerPicker, SearchInput, SelectField, Tabs } from '../../components';
import { INBOX_ORDER_LABELS } from '../../lib/labels';
import type { InboxFilter, InboxOrder, InboxTab } from './inboxFilters';

export type InboxView = 'inbox' | 'flach';

export function InboxFilterBar({
  filter,
  onChange,
  counts,
  partners,
  quarters,
  view,
  onView,
}: {
  filter: InboxFilter;
  onChange: (change: Partial<InboxFilter>) => void;
  counts: Record<InboxTab, number>;
  partners: PartnerListRow[];
  quarters: string[];
  view: InboxView;
  onView: (view: InboxView) => void;
}) {
  return (
    <div className="space-y-3">
      <div className="flex flex-wrap items-center justify-between gap-3">
        <Tabs<InboxTab>
          tabs={[
            { key: 'alle', label: 'Alle', count: counts.alle },
            { key: 'offen', label: 'Offen', count: counts.offen },
            { key: 'erledigt', label: 'Kürzlich erledigt', count: counts.erledigt },
          ]}
          value={filter.tab}
          onChange={(tab) => onChange({ tab })}
        />
        <div role="group" aria-label="Ansicht" className="flex gap-1 rounded-lg bg-slate-100 p-1">
          {(['inbox', 'flach'] as const).map((v) => (
            <button
              key={v}
              type="button"
              aria-pressed={view === v}
              onClick={() => onView(v)}
              className={`rounded-md px-3 py-1 text-sm focus-visible:outline focus-visible:outline-2 focus-visible:outline-blue-600 ${
                view === v ? 'bg-white font-medium shadow-sm' : 'text-slate-600'
              }`}
            >
              {v === 'inbox' ? 'Inbox' : 'Flach'}
            </button>
          ))}
        </div>
      </div>
      <div className="grid grid-cols-1 items-end gap-3 md:grid-cols-4">
        <PartnerPicker
          partners={partners}
          value={filter.partnerId}
          onChange={(partnerId) => onChange({ partnerId })}
          allLabel="Alle Partner"
          hideLabel
        />
        <SelectField
          label={<span className="sr-only">Quartal</span>}
          value={filter.quarter}
          onChange={(quarter) => onChange({ quarter })}
          options={quarters.map((q) => ({ value: q, label: q }))}
          empty="Alle Quartale"
        />
        {view === 'flach' ? (
          <SelectField
            label={<span className="sr-only">Reihenfolge</span>}
            value={filter.order}
            onChange={(order) => onChange({ order: order as InboxOrder })}
            options={(Object.keys(INBOX_ORDER_LABELS) as InboxOrder[]).map((o) => ({ value: o, label: INBOX_ORDER_LABELS[o] }))}
          />
        ) : (
          <div />
        )}
        <SearchInput value={filter.search} onChange={(search) => onChange({ search })} placeholder="Patient suchen…" />
      </div>
      <CheckBox label="Nur meine Zuständigkeiten" checked={filter.onlyMine} onChange={(onlyMine) => onChange({ onlyMine })} />
    </div>
  );
}
