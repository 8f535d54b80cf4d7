// "Zuständigkeit": the main responsible employee and the deputy. Only
// administrators change them; the server refuses anyone else itself.
import { useId } from 'react';
import type { UserEntry } from '../../api';
import { ActionError, Button, ErrorBox, Modal, PatientLabel, SelectField, useAskBeforeClosing, useMissingHint } from '../../components';
import { displayNameOf } from '../../lib/people';
import { roleLabel } from '../../lib/roles';
import type { Patient } from './patientRules';
import { sortedByLabel } from '../../lib/collate';
import { PRIMARY_MISSING, useResponsibility } from './useResponsibility';

export function ResponsibilityDialog({
  patient,
  users,
  isAdmin,
  onClose,
}: {
  patient: Patient;
  users: readonly UserEntry[];
  isAdmin: boolean;
  onClose: () => void;
}) {
  const titleId = useId();
  const d = useResponsibility(patient, isAdmin, onClose);
  const leave = useAskBeforeClosing(d.changed, onClose);
  const why = useMissingHint(d.missing);
  const options = sortedByLabel(users.map((u) => ({ value: u.email, label: `${displayNameOf(users, u.email)} · ${roleLabel(u.role)}` })));

  return (
    <Modal labelledBy={titleId} onClose={leave.close} dismissOnBackdrop>
      <div className="space-y-4 p-6">
        <div>
          <h2 id={titleId} className="text-lg font-semibold text-slate-900">
            Zuständigkeit
          </h2>
          <p className="text-sm text-slate-500">
            <PatientLabel lastName={patient.last_name} firstName={patient.first_name} />
          </p>
        </div>
        {d.current.error && <ErrorBox message={d.current.error} onRetry={() => void d.current.reload()} />}
        <SelectField label="Hauptverantwortlich" value={d.primary} onChange={d.setPrimary} empty="— nicht festgelegt —" options={options} disabled={d.locked} required={isAdmin && PRIMARY_MISSING} />
        <SelectField
          label={
            <>
              Vertretung <span className="text-xs font-normal text-slate-500">(optional)</span>
            </>
          }
          value={d.deputy}
          onChange={d.setDeputy}
          empty="— keine —"
          options={options}
          disabled={d.locked}
        />
        {!isAdmin && <p className="text-sm text-slate-500">Nur Administratoren können die Zuständigkeit ändern.</p>}
        <div className="flex justify-end gap-2">
          {why.hint}
          <Button variant="secondary" onClick={leave.close}>
            Schließen
          </Button>
          {isAdmin && (
            <Button disabled={d.saving || d.current.loading || !d.primary} aria-describedby={why.describedBy} onClick={d.save}>
              {d.saving ? 'Wird gespeichert…' : 'Speichern'}
            </Button>
          )}
        </div>
        <ActionError message={d.error} />
        {leave.question}
      </div>
    </Modal>
  );
}
