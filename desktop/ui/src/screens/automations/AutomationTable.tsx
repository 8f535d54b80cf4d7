// The automations as a long table: patient, name, practice, next run, mode
// and status, with pause, resume and delete on each row.
import { memo, useMemo } from 'react';
import type { AutomationJson } from '../../api/types';
import { badgeHtml, EmptyState, PagedList } from '../../components';
import { formatDate } from '../../lib/format';
import { escapeHtml } from '../../lib/html';
import { AUTOMATION_STATUS_LABELS } from '../../lib/labels';
import { partsHtml, patientNameParts } from '../../lib/textParts';

const iconButton = 'rounded p-1 text-slate-500 hover:bg-slate-100 disabled:opacity-40';

// One grid for the header and every row of the page (each row a subgrid of
// it), so that a column is at least as wide as its longest word in any row,
// its header's included: text wraps between words, never inside one
// ("Wundversorgung" stays whole), and every row keeps the header's columns.
// The date, mode and status columns take what room there is up to their
// texts on one line; the patient, automation and practice columns share the
// rest. A window 1024 px wide holds them beside the sidebar with a word of
// twenty letters ("Kompressionsstrümpfe") and "Vollautomatisch" (the
// actions' header is for screen readers only, their icons say what they
// do); where the words are longer still, or the window narrower, the table
// scrolls sideways. Only a name longer than a column can be breaks, where it
// must (index.css).
const table =
  'grid grid-cols-[minmax(min-content,1.2fr)_minmax(min-content,1.4fr)_minmax(min-content,1.2fr)_minmax(min-content,max-content)_minmax(min-content,max-content)_minmax(min-content,max-content)_4rem]';
const columns = 'col-span-full grid grid-cols-subgrid items-center';
const cell = 'min-w-0 px-1.5';
// Where the window is narrower still, the table scrolls sideways under its
// actions, which stay in view at its right edge. It covers its row's
// padding too, so nothing shows through above or below.
const STICKY = 'sticky right-0 flex items-center justify-end self-stretch';

// The row icons are masks in the text colour (index.css): one plain element
// per icon, so a thousand rows build no SVG trees.
// (Whole class names, for the style sheet's build to find.)
const ICONS = { pause: 'icon-pause', play: 'icon-play', trash: 'icon-trash' } as const;

function Icon({ name }: { name: keyof typeof ICONS }) {
  return <span aria-hidden className={`icon-mask ${ICONS[name]} block h-4 w-4`} />;
}

// A row's six cells of text are written as markup in one go instead of as
// ten elements React builds one by one, which a thousand rows feel; they sit
// in a box that is no box (display: contents, no role), so they stay the
// row's cells in its grid and for screen readers. Every text passes
// escapeHtml, and the patient's two names stand isolated. The buttons stay
// React's, so they keep their focus.
function automationCellsHtml(a: AutomationJson, practice: string): string {
  const td = (html: string) => `<div role="cell" class="${cell}">${html}</div>`;
  return (
    td(partsHtml(patientNameParts(a.patient_last_name, a.patient_first_name))) +
    td(escapeHtml(a.name)) +
    td(escapeHtml(practice)) +
    td(escapeHtml(formatDate(a.naechste_ausfuehrung))) +
    td(a.sicherheitsmodus === 'vollautomatisch' ? badgeHtml('blue', 'Vollautomatisch') : badgeHtml('amber', 'Freigabe erforderlich')) +
    td(a.status === 'aktiv' ? badgeHtml('emerald', AUTOMATION_STATUS_LABELS.aktiv) : badgeHtml('slate', AUTOMATION_STATUS_LABELS.pausiert))
  );
}

const AutomationRow = memo(function AutomationRow({
  a,
  practice,
  busy,
  setStatus,
  remove,
}: {
  a: AutomationJson;
  practice: string;
  busy: boolean;
  setStatus: (a: AutomationJson, status: 'aktiv' | 'pausiert') => void;
  remove: (a: AutomationJson) => void;
}) {
  const active = a.status === 'aktiv';
  const cells = useMemo(() => ({ __html: automationCellsHtml(a, practice) }), [a, practice]);
  return (
    <div role="row" className={`${columns} py-2.5`}>
      <div role="none" className="contents" dangerouslySetInnerHTML={cells} />
      <div role="cell" className={`${cell} ${STICKY} -my-2.5 gap-1 bg-white py-2.5`}>
        <button
          type="button"
          title={active ? 'Pausieren' : 'Fortsetzen'}
          aria-label={active ? 'Pausieren' : 'Fortsetzen'}
          disabled={busy}
          className={iconButton}
          onClick={() => setStatus(a, active ? 'pausiert' : 'aktiv')}
        >
          <Icon name={active ? 'pause' : 'play'} />
        </button>
        <button type="button" title="Löschen" aria-label="Löschen" disabled={busy} className={iconButton} onClick={() => remove(a)}>
          <Icon name="trash" />
        </button>
      </div>
    </div>
  );
});

const HEADERS: { label: string; right?: boolean; hidden?: boolean }[] = [
  { label: 'Patient' },
  { label: 'Automation' },
  { label: 'Praxis' },
  { label: 'Nächste Ausführung' },
  { label: 'Modus' },
  { label: 'Status' },
  { label: 'Aktionen', right: true, hidden: true },
];

// Drawn again only when its rows, the busy rows or the handlers change, and
// then each row only when its own props change.
export const AutomationTable = memo(function AutomationTable({
  automations,
  practiceName,
  busy,
  setStatus,
  remove,
}: {
  automations: AutomationJson[];
  practiceName: (id: string) => string;
  // The automations whose action runs.
  busy: ReadonlySet<string>;
  setStatus: (a: AutomationJson, status: 'aktiv' | 'pausiert') => void;
  remove: (a: AutomationJson) => void;
}) {
  if (automations.length === 0) {
    return (
      <EmptyState
        title="Noch keine Automationen"
        hint={'Über "Neue Automation" wiederkehrende Anfragen für einen Patienten einrichten.'}
      />
    );
  }
  return (
    <PagedList items={automations} label="Automationen">
      {(rows) => (
        <div className="overflow-x-auto rounded-xl border border-slate-200 bg-white">
          <div role="table" data-testid="automation-list" className={`${table} text-left text-sm`}>
            <div role="rowgroup" className={`${columns} border-b border-slate-200 bg-slate-50 text-xs font-semibold uppercase tracking-wide text-slate-500`}>
              <div role="row" className={`${columns} py-2`}>
                {HEADERS.map((h) => (
                  <div key={h.label} role="columnheader" className={`${cell} ${h.right ? `${STICKY} -my-2 bg-slate-50 py-2` : ''}`}>
                    {h.hidden ? <span className="sr-only">{h.label}</span> : h.label}
                  </div>
                ))}
              </div>
            </div>
            <div role="rowgroup" className={`${columns} divide-y divide-slate-100`}>
              {rows.map((a) => (
                <AutomationRow key={a.id} a={a} practice={practiceName(a.partner_id)} busy={busy.has(a.id)} setStatus={setStatus} remove={remove} />
              ))}
            </div>
          </div>
        </div>
      )}
    </PagedList>
  );
});
