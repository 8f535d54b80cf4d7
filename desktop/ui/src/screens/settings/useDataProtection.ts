// The data-protection card's patients (one group per name and birth date),
// their export as a PDF and their anonymisation; the groups being worked on
// are `busy`, and a failure stays as `failure` until the next action.
import { useState } from 'react';
import { dataProtectionApi } from '../../api';
import type { RequestPatientJson } from '../../api/types';
import { useAction, type WriteOf } from '../../hooks/useAction';
import { useResource } from '../../hooks/useResource';
import { patientGroupKey } from './settingsRules';

export function useDataProtection() {
  const groups = useResource(() => dataProtectionApi.list().catch((): RequestPatientJson[] => []), []);
  const [anonymised, setAnonymised] = useState<RequestPatientJson | null>(null);
  const action = useAction();

  const act = (p: RequestPatientJson, call: (write: WriteOf) => Promise<unknown>, fallback: string) => {
    setAnonymised(null);
    return action.run(call, fallback, patientGroupKey(p));
  };

  const exportGroup = (p: RequestPatientJson) => act(p, () => dataProtectionApi.export(p.first_name, p.last_name, p.dob), 'Export fehlgeschlagen.');
  const erase = (p: RequestPatientJson) =>
    act(
      p,
      async (write) => {
        await dataProtectionApi.erase(p.first_name, p.last_name, p.dob, write());
        const key = patientGroupKey(p);
        groups.setData((list) => list?.filter((g) => patientGroupKey(g) !== key));
        setAnonymised(p);
      },
      'Löschung fehlgeschlagen.',
    );

  return { groups: groups.data, busy: action.running, anonymised, failure: action.error, exportGroup, erase };
}
