import { memo, useMemo } from 'react';
import { Pause, Play, Trash2 } from 'lucide-react';
import type { AutomationJson } from '../../api/types';
import { Badge, DataTable, type Column } from '../../components';
import { formatDate } from '../../lib/format';

const icon = 'rounded p-1 text-slate-500 hover:bg-slate-100 disabled:opacity-40';

// Drawn again only when its rows, the busy row or the handlers change: a
// thousand rows cost a moment each time.
export const AutomationTable = memo(function AutomationTable({
  automations,
  practiceName,
  busy,
  setStatus,
  remove,
}: {
  automations: AutomationJson[];
  practiceName: (id: string) => string;
  busy: string | null;
  setStatus: (a: AutomationJson, status: 'aktiv' | 'pausiert') => void;
  remove: (a: AutomationJson) => void;
}) {
  const columns = useMemo((): Column<AutomationJson>[] => [
    { key: 'patient', header: 'Patient', cell: (a) => `${a.patient_last_name}, ${a.patient_first_name}` },
    { key: 'name', header: 'Automation', cell: (a) => a.name },
    { key: 'praxis', header: 'Praxis', cell: (a) => practiceName(a.partner_id) },
    { key: 'next', header: 'Nächste Ausführung', cell: (a) => formatDate(a.naechste_ausfuehrung) },
    {
      key: 'mode',
      header: 'Modus',
      cell: (a) => (a.sicherheitsmodus === 'vollautomatisch' ? <Badge tone="blue">Vollautomatisch</Badge> : <Badge tone="amber">Freigabe erforderlich</Badge>),
    },
    {
      key: 'status',
      header: 'Status',
      cell: (a) => (a.status === 'aktiv' ? <Badge tone="emerald">Aktiv</Badge> : <Badge tone="slate">Pausiert</Badge>),
    },
    {
      key: 'actions',
      header: 'Aktionen',
      align: 'right',
      cell: (a) => (
        <div className="flex justify-end gap-1">
          {a.status === 'aktiv' ? (
            <button type="button" title="Pausieren" aria-label="Pausieren" disabled={busy === a.id} className={icon} onClick={() => setStatus(a, 'pausiert')}>
              <Pause aria-hidden className="h-4 w-4" />
            </button>
          ) : (
            <button type="button" title="Fortsetzen" aria-label="Fortsetzen" disabled={busy === a.id} className={icon} onClick={() => setStatus(a, 'aktiv')}>
              <Play aria-hidden className="h-4 w-4" />
            </button>
          )}
          <button type="button" title="Löschen" aria-label="Löschen" disabled={busy === a.id} className={icon} onClick={() => remove(a)}>
            <Trash2 aria-hidden className="h-4 w-4" />
          </button>
        </div>
      ),
    },
  ], [practiceName, busy, setStatus, remove]);
  return (
    <DataTable
      columns={columns}
      rows={automations}
      rowKey={(a) => a.id}
      empty={{
        title: 'Noch keine Automationen',
        hint: 'Über "Neue Automation" wiederkehrende Anfragen für einen Patienten einrichten.',
      }}
    />
  );
});
