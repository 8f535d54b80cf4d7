// The calendar's toolbar: the view, the steps back and forward and to today,
// and the filters by category, practice and text.
import { ChevronLeft, ChevronRight } from 'lucide-react';
import { Button, PartnerPicker, SearchInput, SelectField } from '../../components';
import type { CalendarView } from '../../lib/calendarEvents';
import { APPOINTMENT_CATEGORY_LABELS } from '../../lib/labels';
import { ALL, type CalendarFilter } from './calendarView';

const VIEWS: CalendarView[] = ['monat', 'woche', 'tag', 'agenda'];
const hidden = (label: string) => <span className="sr-only">{label}</span>;

export function CalendarToolbar({
  view,
  onView,
  onBack,
  onToday,
  onForward,
  filter,
  onFilter,
  practices,
}: {
  view: CalendarView;
  onView: (v: CalendarView) => void;
  onBack: () => void;
  onToday: () => void;
  onForward: () => void;
  filter: CalendarFilter;
  onFilter: (f: CalendarFilter) => void;
  practices: readonly { id: string; name: string }[];
}) {
  const set = (patch: Partial<CalendarFilter>) => onFilter({ ...filter, ...patch });
  return (
    <div className="mb-4 space-y-3">
      <div className="flex flex-wrap items-center gap-2">
        <div role="group" aria-label="Ansicht" className="flex gap-1">
          {VIEWS.map((v) => (
            <Button key={v} variant={v === view ? 'primary' : 'secondary'} aria-pressed={v === view} onClick={() => onView(v)}>
              {v[0].toUpperCase() + v.slice(1)}
            </Button>
          ))}
        </div>
        <Button variant="secondary" aria-label="Zurück" onClick={onBack}>
          <ChevronLeft aria-hidden className="h-4 w-4" />
        </Button>
        <Button variant="secondary" onClick={onToday}>
          Heute
        </Button>
        <Button variant="secondary" aria-label="Weiter" onClick={onForward}>
          <ChevronRight aria-hidden className="h-4 w-4" />
        </Button>
      </div>
      <div className="grid gap-3 md:grid-cols-3">
        <SearchInput value={filter.search} onChange={(search) => set({ search })} />
        <SelectField
          label={hidden('Kategorie')}
          value={filter.kategorie}
          onChange={(kategorie) => set({ kategorie })}
          options={[{ value: ALL, label: 'Alle Kategorien' }, ...Object.entries(APPOINTMENT_CATEGORY_LABELS).map(([value, label]) => ({ value, label }))]}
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
    </div>
  );
}
