// "Zuständigkeit": the main responsible employee and the deputy. Only
// administrators change them; the server refuses anyone else itself.
import { useEffect, useId, useState } from 'react';
import { responsibilityApi, type UserEntry } from '../../api';
import { errorText } from '../../api/client';
import { ActionError, Button, ErrorBox, Modal, PatientLabel, SelectField } from '../../components';
import { useResource } from '../../hooks/useResource';
import { displayNameOf } from '../../lib/people';
import { roleLabel } from '../../lib/roles';
import type { Patient } from './patientRules';
import { sortedByLabel } from '../../lib/collate';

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
  const current = useResource(() => responsibilityApi.get(patient.first_name, patient.last_name, patient.dob), [patient.id], {
    fallback: 'Zuständigkeit konnte nicht geladen werden.',
    fixedError: true,
  });
  const [primary, setPrimary] = useState('');
  const [deputy, setDeputy] = useState('');
  useEffect(() => {
    if (current.data === undefined) return;
    setPrimary(current.data?.primary_employee_email ?? '');
    setDeputy(current.data?.deputy_employee_email ?? '');
  }, [current.data]);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // The choice stays closed until the stored one is there: the load would
  // otherwise replace what was chosen meanwhile.
  const locked = !isAdmin || current.data === undefined;
  const options = sortedByLabel(users.map((u) => ({ value: u.email, label: `${displayNameOf(users, u.email)} · ${roleLabel(u.role)}` })));

  async function save() {
    setSaving(true);
    setError(null);
    try {
      await responsibilityApi.set(patient.first_name, patient.last_name, patient.dob, primary, deputy || null);
      onClose();
    } catch (e) {
      setError(errorText(e, 'Speichern fehlgeschlagen.'));
      setSaving(false);
    }
  }

  return (
    <Modal labelledBy={titleId} onClose={onClose} dismissOnBackdrop>
      <div className="space-y-4 p-6">
        <div>
          <h2 id={titleId} className="text-lg font-semibold text-slate-900">
            Zuständigkeit
          </h2>
          <p className="text-sm text-slate-500">
            <PatientLabel lastName={patient.last_name} firstName={patient.first_name} />
          </p>
        </div>
        {current.error && <ErrorBox message={current.error} />}
        <SelectField label="Hauptverantwortlich" value={primary} onChange={setPrimary} empty="— nicht festgelegt —" options={options} disabled={locked} />
        <SelectField
          label={
            <>
              Vertretung <span className="text-xs font-normal text-slate-500">(optional)</span>
            </>
          }
          value={deputy}
          onChange={setDeputy}
          empty="— keine —"
          options={options}
          disabled={locked}
        />
        {!isAdmin && <p className="text-sm text-slate-500">Nur Administratoren können die Zuständigkeit ändern.</p>}
        <div className="flex justify-end gap-2">
          <Button variant="secondary" onClick={onClose}>
            Schließen
          </Button>
          {isAdmin && (
            <Button disabled={saving || current.loading || !primary} onClick={save}>
              {saving ? 'Wird gespeichert…' : 'Speichern'}
            </Button>
          )}
        </div>
        <ActionError message={error} />
      </div>
    </Modal>
  );
}
