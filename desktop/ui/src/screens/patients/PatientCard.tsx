// One patient in the patients screen: name, birth date and last request, the
// care status (with the upload of a missing proof), the responsible employee,
// and what can be done with the patient, each action named with the patient
// for a screen reader that lists the page's buttons.
import { Button, PatientLabel, ResponsibleAvatar } from '../../components';
import { formatDate, formatRelative } from '../../lib/format';
import { actionOn, patientNameText } from '../../lib/textParts';
import { CareStatusPill } from './CareStatusPill';
import { NO_PROOF, type CareStatus, type Patient } from './patientRules';

export type PatientAction = 'verlauf' | 'medikamentenplan' | 'dokumente' | 'nachweis' | 'zustaendigkeit' | 'bearbeiten' | 'loeschen';

const ACTIONS: [PatientAction, string][] = [
  ['verlauf', 'Verlauf'],
  ['medikamentenplan', 'Medikamentenplan'],
  ['dokumente', 'Aufnahme-Dokumente'],
  ['zustaendigkeit', 'Zuständigkeit'],
  ['bearbeiten', 'Bearbeiten'],
  ['loeschen', 'Löschen'],
];

export function PatientCard({
  patient: p,
  status,
  responsible,
  onAction,
}: {
  patient: Patient;
  status: CareStatus;
  responsible: string | null;
  onAction: (action: PatientAction, patient: Patient) => void;
}) {
  const initials = `${p.first_name.charAt(0)}${p.last_name.charAt(0)}`.toUpperCase();
  const name = patientNameText(p.last_name, p.first_name);
  return (
    <article className="rounded-lg border border-slate-200 bg-white p-3" data-testid="patient-card" aria-label={name}>
      <div className="flex items-start gap-3">
        <span aria-hidden className="inline-flex h-9 w-9 shrink-0 items-center justify-center rounded-full bg-slate-100 text-sm font-semibold text-slate-700">
          {initials}
        </span>
        <div className="min-w-0 flex-1">
          <PatientLabel className="block font-medium text-slate-900" lastName={p.last_name} firstName={p.first_name} />
          <div className="text-xs text-slate-500">
            geb. {formatDate(p.dob)}
            {p.last_request_at && <> · letzte Anfrage {formatRelative(p.last_request_at)}</>}
            {p.automation_count > 0 && (
              <>
                {' · '}
                {p.automation_count} aktive Automation{p.automation_count > 1 ? 'en' : ''}
              </>
            )}
          </div>
        </div>
        <div className="flex flex-col items-end gap-1">
          <CareStatusPill status={status} />
          {status.level === 'crit' && status.text === NO_PROOF && (
            <button
              type="button"
              aria-label={actionOn('Nachweis hochladen', name)}
              className="text-xs font-medium text-blue-700 hover:underline"
              onClick={() => onAction('nachweis', p)}
            >
              Nachweis hochladen
            </button>
          )}
        </div>
      </div>
      <div className="mt-2 flex flex-wrap items-center gap-1">
        <ResponsibleAvatar name={responsible} />
        <span className="flex-1" />
        {ACTIONS.map(([action, label]) => (
          <Button key={action} variant={action === 'loeschen' ? 'danger' : 'ghost'} className="!px-2 !py-1 text-xs" of={name} onClick={() => onAction(action, p)}>
            {label}
          </Button>
        ))}
      </div>
    </article>
  );
}
