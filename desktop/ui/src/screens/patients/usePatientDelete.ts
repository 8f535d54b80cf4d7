// Deleting a patient after a confirmation; a failure becomes the screen's
// error text (the server's own when it gives one).
import { patientsApi } from '../../api';
import { errorText } from '../../api/client';
import { useConfirm } from '../../components';
import { fullNameParts } from '../../lib/textParts';
import type { Patient } from './patientRules';

export function usePatientDelete(reload: () => Promise<void>, setError: (text: string) => void) {
  const { confirm, dialog } = useConfirm();
  async function ask(p: Patient) {
    const title = ['Patient "', ...fullNameParts(p.first_name, p.last_name), '" wirklich löschen?'];
    const yes = await confirm({ title, confirmLabel: 'Löschen', danger: true });
    if (!yes) return;
    try {
      await patientsApi.remove(p.id);
      await reload();
    } catch (e) {
      setError(errorText(e, 'Patient konnte nicht gelöscht werden.'));
    }
  }
  return { ask, dialog };
}
