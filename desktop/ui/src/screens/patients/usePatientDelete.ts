// Deleting a patient after a confirmation; a failure is kept as `failure`
// (the server's own text when it gives one) until the next attempt.
import { patientsApi } from '../../api';
import { useConfirm } from '../../components';
import { useAction } from '../../hooks/useAction';
import { fullNameParts } from '../../lib/textParts';
import type { Patient } from './patientRules';

export function usePatientDelete(reload: () => Promise<void>) {
  const { confirm, dialog } = useConfirm();
  const action = useAction('Patient gelöscht.');
  async function ask(p: Patient) {
    const title = ['Patient "', ...fullNameParts(p.first_name, p.last_name), '" wirklich löschen?'];
    const yes = await confirm({ title, confirmLabel: 'Löschen', danger: true });
    if (!yes) return;
    await action.run(async (write) => {
      await patientsApi.remove(p.id, write('', p.updated_at));
      await reload();
    }, 'Patient konnte nicht gelöscht werden.');
  }
  return { ask, dialog, failure: action.error };
}
