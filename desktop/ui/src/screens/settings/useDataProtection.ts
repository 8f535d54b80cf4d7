// The data-protection card's patients (one group per name and birth date),
// their export as a PDF and their anonymisation; the group being worked on
// is `busy`, and a failure stays as `failure` until the next action.
import { useState } from 'react';
import { dataProtectionApi, errorText } from '../../api';
import type { RequestPatientJson } from '../../api/types';
import { useResource } from '../../hooks/useResource';
import { patientGroupKey } from './settingsRules';

export function useDataProtection() {
  const groups = useResource(() => dataProtectionApi.list().catch((): RequestPatientJson[] => []), []);
  const [busy, setBusy] = useState<string | null>(null);
  const [anonymised, setAnonymised] = useState<RequestPatientJson | null>(null);
  const [failure, setFailure] = useState<string | null>(null);

  async function act(p: RequestPatientJson, call: () => Promise<unknown>, fallback: string) {
    setBusy(patientGroupKey(p));
    setAnonymised(null);
    setFailure(null);
    try {
      await call();
    } catch (e) {
      setFailure(errorText(e, fallback));
    } finally {
      setBusy(null);
    }
  }

  const exportGroup = (p: RequestPatientJson) => act(p, () => dataProtectionApi.export(p.first_name, p.last_name, p.dob), 'Export fehlgeschlagen.');
  const erase = (p: RequestPatientJson) =>
    act(
      p,
      async () => {
        await dataProtectionApi.erase(p.first_name, p.last_name, p.dob);
        const key = patientGroupKey(p);
        groups.setData((list) => list?.filter((g) => patientGroupKey(g) !== key));
        setAnonymised(p);
      },
      'Löschung fehlgeschlagen.',
    );

  return { groups: groups.data, busy, anonymised, failure, exportGroup, erase };
}
