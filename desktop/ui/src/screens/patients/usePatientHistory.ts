// A patient's requests for the "Verlauf" dialog, newest first.
import { patientHistoryApi } from '../../api';
import { useResource } from '../../hooks/useResource';
import type { Patient } from './patientRules';

const collator = new Intl.Collator('de');

export function usePatientHistory(patient: Patient) {
  const history = useResource(() => patientHistoryApi.get(patient.first_name, patient.last_name, patient.dob), [patient.id], {
    fallback: 'Historie konnte nicht geladen werden.',
    fixedError: true,
  });
  const requests = [...(history.data ?? [])].sort((a, b) => collator.compare(b.created_at, a.created_at));
  return { history, requests };
}
