// A collective order: its requests by patient, closed at first, with the
// bulk download of its documents and the bulk confirmation of receipt.
import { memo, useState } from 'react';
import { Check, ChevronDown, ChevronRight } from 'lucide-react';
import type { RequestListItem } from '../../api/types';
import { ActionError, Button, Chip, Collapse, IsolatedText, PatientLabel, RouteLink, StatusBadge } from '../../components';
import { formatRelative } from '../../lib/format';
import { labelOf, REQUEST_TYPE_LABELS } from '../../lib/labels';
import { isOpenRequest } from '../../lib/requestRules';
import { isolated } from '../../lib/textParts';
import { useBatchActions } from './useBatchActions';

interface PatientGroup {
  key: string;
  name: string;
  lastName: string;
  firstName: string;
  requests: RequestListItem[];
}

function byPatient(requests: readonly RequestListItem[]): PatientGroup[] {
  const groups = new Map<string, PatientGroup>();
  for (const r of requests) {
    const key = JSON.stringify([r.patient_last_name, r.patient_first_name, r.patient_dob]);
    let group = groups.get(key);
    if (!group) {
      group = { key, name: `${r.patient_last_name}, ${r.patient_first_name}`, lastName: r.patient_last_name, firstName: r.patient_first_name, requests: [] };
      groups.set(key, group);
    }
    group.requests.push(r);
  }
  return [...groups.values()];
}

export const BatchCard = memo(function BatchCard({
  requests,
  partnerName,
  selectable,
  selected,
  onFlip,
  onChanged,
}: {
  requests: RequestListItem[];
  partnerName: string;
  selectable: boolean;
  selected: ReadonlySet<string>;
  onFlip: (ids: string[]) => void;
  onChanged: () => void;
}) {
  const [open, setOpen] = useState(false);
  const [opened, setOpened] = useState(false);
  const { issued, running: busy, error, download, confirmAll } = useBatchActions(requests, onChanged);

  const documents = requests.reduce((sum, r) => sum + (r.attachment_count || 0), 0);
  const openCount = requests.filter(isOpenRequest).length;
  const patients = byPatient(requests);

  const toggle = () => {
    setOpen((o) => !o);
    setOpened(true);
  };

  return (
    <li className="rounded-lg border border-slate-200 bg-white">
      <div className="flex flex-wrap items-center gap-3 px-4 py-3">
        <button
          type="button"
          aria-expanded={open}
          onClick={toggle}
          className="flex min-w-0 flex-1 items-center gap-2 text-left focus-visible:outline focus-visible:outline-2 focus-visible:outline-blue-600"
        >
          {open ? <ChevronDown aria-hidden className="h-4 w-4 shrink-0" /> : <ChevronRight aria-hidden className="h-4 w-4 shrink-0" />}
          <span className="min-w-0">
            <IsolatedText className="block font-medium text-slate-900" parts={['Sammelanfrage · ', isolated(partnerName)]} />
            <span className="block text-sm text-slate-500">
              {formatRelative(requests[0].created_at)} · {patients.length} Patient(en)
              {openCount > 0 && ` · ${openCount} offen`}
            </span>
          </span>
        </button>
        {documents > 0 && (
          <>
            <Chip tone="emerald">{documents === 1 ? '1 Dokument' : `${documents} Dokumente`}</Chip>
            <Button variant="secondary" className="px-3 py-1 text-xs" disabled={busy.size > 0} onClick={download}>
              {busy.has('download') ? 'Wird heruntergeladen…' : 'Alle herunterladen'}
            </Button>
          </>
        )}
        {issued.length > 0 && (
          <Button
            variant="secondary"
            className="px-3 py-1 text-xs"
            title="Bestätigt den Erhalt aller abholbereiten Positionen dieser Sammelanfrage auf einmal"
            disabled={busy.size > 0}
            onClick={confirmAll}
          >
            {busy.has('confirm') ? 'Wird bestätigt…' : `Alle als erledigt markieren (${issued.length})`}
          </Button>
        )}
      </div>
      <ActionError message={error} className="px-4 pb-3" />
      <Collapse open={open}>
        {/* Drawn once first opened: a closed card costs nothing in a long inbox. */}
        {opened && (
          <ul className="space-y-2 border-t border-slate-100 px-4 py-3">
            {patients.map((patient) => {
              const ids = patient.requests.map((r) => r.id);
              const all = ids.every((id) => selected.has(id));
              return (
                <li key={patient.key} className="flex flex-wrap items-center gap-2">
                  {selectable && (
                    <input
                      type="checkbox"
                      className="h-4 w-4"
                      aria-label={`${patient.name} auswählen`}
                      checked={all}
                      onChange={() => onFlip(ids)}
                    />
                  )}
                  <PatientLabel className="mr-2 text-sm font-medium text-slate-800" lastName={patient.lastName} firstName={patient.firstName} />
                  {patient.requests.map((r) => (
                    <RouteLink
                      key={r.id}
                      to={'/anfrage/' + r.id}
                      className="inline-flex items-center gap-1.5 rounded-full border border-slate-200 px-2 py-0.5 text-xs hover:bg-slate-50"
                    >
                      {labelOf(REQUEST_TYPE_LABELS, r.request_type)}
                      {r.attachment_count > 0 && <Check aria-label="Dokument verfügbar" className="h-3 w-3 text-emerald-600" />}
                      <StatusBadge status={r.status} />
                    </RouteLink>
                  ))}
                </li>
              );
            })}
          </ul>
        )}
      </Collapse>
    </li>
  );
});
