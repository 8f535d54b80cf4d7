// Two-factor codes for the user's own login: whether they are on, setting
// them up (the secret, then the first code) and switching them off with the
// password. `done` says what the last step did.
import { useState } from 'react';
import { mfaApi } from '../../api';
import type { MfaSetupResponse } from '../../api/types';
import { useAction, type WriteOf } from '../../hooks/useAction';
import { useResource } from '../../hooks/useResource';
import { codeDigits } from './settingsRules';

export function useTwoFactor() {
  const status = useResource(() => mfaApi.status().then((s) => s.enabled).catch(() => false), []);
  const [setup, setSetup] = useState<MfaSetupResponse | null>(null);
  const [code, setCode] = useState('');
  const [password, setPassword] = useState('');
  const [done, setDone] = useState<string | null>(null);
  const action = useAction();

  const run = (call: (write: WriteOf) => Promise<void>, fallback: string) => {
    setDone(null);
    return action.run(call, fallback);
  };
  const start = () => run(async (write) => setSetup(await mfaApi.setup(write())), 'Einrichtung konnte nicht gestartet werden.');
  const enable = () =>
    run(async (write) => {
      await mfaApi.enable(code.trim(), write());
      setSetup(null);
      setCode('');
      setDone('Zwei-Faktor-Auth ist jetzt aktiv.');
      await status.refresh();
    }, 'Code ungültig.');
  const disable = () =>
    run(async (write) => {
      await mfaApi.disable(password, write());
      setPassword('');
      setDone('Zwei-Faktor-Auth wurde deaktiviert.');
      await status.refresh();
    }, 'Passwort falsch.');
  const cancelSetup = () => {
    setSetup(null);
    setCode('');
  };

  return {
    enabled: status.data,
    setup,
    code,
    setCode: (text: string) => setCode(codeDigits(text)),
    password,
    setPassword,
    done,
    busy: action.busy,
    error: action.error,
    start,
    enable,
    disable,
    cancelSetup,
  };
}
