// A patient's main responsible employee and deputy: the stored choice, the
// one being made, and its save.
import { useEffect, useState } from 'react';
import { responsibilityApi } from '../../api';
import { useAction } from '../../hooks/useAction';
import { useResource } from '../../hooks/useResource';
import type { Patient } from './patientRules';

export function useResponsibility(patient: Patient, isAdmin: boolean, onClose: () => void) {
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
  const action = useAction();
  const save = () =>
    action.run(async () => {
      await responsibilityApi.set(patient.first_name, patient.last_name, patient.dob, primary, deputy || null);
      onClose();
    }, 'Speichern fehlgeschlagen.');
  return {
    current,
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
