// A patient's main responsible employee and deputy: the stored choice, the
// one being made, and its save.
import { useState } from 'react';
import { responsibilityApi } from '../../api';
import { useAction } from '../../hooks/useAction';
import { useResource } from '../../hooks/useResource';
import type { Patient } from './patientRules';

export const PRIMARY_MISSING = 'Bitte wählen Sie die hauptverantwortliche Person.';

export function useResponsibility(patient: Patient, isAdmin: boolean, onClose: () => void) {
  const current = useResource(() => responsibilityApi.get(patient.first_name, patient.last_name, patient.dob), [patient.id], {
    fallback: 'Zuständigkeit konnte nicht geladen werden.',
    fixedError: true,
  });
  // What the person chose, over the stored choice: taken from the load while
  // rendering rather than copied in an effect, a choice made between the load's
  // paint and that effect would otherwise be overwritten with the stored one.
  const [chosen, setChosen] = useState<{ primary?: string; deputy?: string }>({});
  const primary = chosen.primary ?? current.data?.primary_employee_email ?? '';
  const deputy = chosen.deputy ?? current.data?.deputy_employee_email ?? '';
  const setPrimary = (value: string) => setChosen((c) => ({ ...c, primary: value }));
  const setDeputy = (value: string) => setChosen((c) => ({ ...c, deputy: value }));
  const action = useAction('Zuständigkeit gespeichert.');
  const save = () =>
    action.run(async (write) => {
      await responsibilityApi.set(patient.first_name, patient.last_name, patient.dob, primary, deputy || null, write());
      onClose();
    }, 'Speichern fehlgeschlagen.');
  const stored = current.data;
  return {
    current,
    // A choice that differs from the stored one.
    changed: stored !== undefined && (primary !== (stored?.primary_employee_email ?? '') || deputy !== (stored?.deputy_employee_email ?? '')),
    missing: isAdmin && stored !== undefined && !primary ? PRIMARY_MISSING : null,
    primary,
    setPrimary,
    deputy,
    setDeputy,
    // The choice stays closed until the stored one is there: the load would
    // otherwise replace what was chosen meanwhile.
    locked: !isAdmin || current.data === undefined,
    saving: action.busy,
    error: action.error,
    save,
  };
}
