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

// A grid of rows rather than a <table>: table rows cannot skip the layout of
// rows out of sight, grid rows can (content-visibility), and a fixed column
// template keeps every row the width of the header whatever its text. Every
// column is at least as wide as its header's longest word in capitals and
// the mode's longest badge ("Vollautomatisch"), also in the desktop window's
// font, so no header breaks inside a word; together they fit beside the
// sidebar of a window 1024 px wide (the actions' header is for screen
// readers only, their icons say what they do).
const columns =
  'grid grid-cols-[minmax(4.75rem,1.2fr)_minmax(7rem,1.4fr)_minmax(4.5rem,1.2fr)_7.25rem_9rem_5.75rem_4.5rem] items-center';
const cell = 'min-w-0 break-words px-2';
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
    <div role="row" className={`${columns} py-2.5 [contain-intrinsic-size:auto_45px] [content-visibility:auto]`}>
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
          <div role="table" data-testid="automation-list" className="min-w-[42.75rem] text-left text-sm">
            <div role="rowgroup" className="border-b border-slate-200 bg-slate-50 text-xs font-semibold uppercase tracking-wide text-slate-500">
              <div role="row" className={`${columns} py-2`}>
                {HEADERS.map((h) => (
                  <div key={h.label} role="columnheader" className={`${cell} ${h.right ? `${STICKY} -my-2 bg-slate-50 py-2` : ''}`}>
                    {h.hidden ? <span className="sr-only">{h.label}</span> : h.label}
                  </div>
                ))}
              </div>
            </div>
            <div role="rowgroup" className="divide-y divide-slate-100">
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
