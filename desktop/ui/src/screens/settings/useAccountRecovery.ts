// The way back in for a session opened with the recovery code: an account of
// the team gets a new password, typed twice, or has its two-factor codes
// switched off, for an administrator who lost the password or the phone
// with the codes. `done` says what the last step did, for which account; the
// list is read again after each, so it shows the account as it now is.
import { useState } from 'react';
import { authApi, type Write } from '../../api';
import { useAction } from '../../hooks/useAction';
import { useResource } from '../../hooks/useResource';
import { likelyAccount } from './settingsRules';

export const ACCOUNTS_FAILED = 'Konten konnten nicht geladen werden.';
export const REPEAT_TEXT = 'Die beiden Passwörter stimmen nicht überein.';

export interface RecoveryDone {
  what: 'password' | 'codes';
  name: string;
}

export function useAccountRecovery() {
  const users = useResource(() => authApi.listUsers(), [], { fallback: ACCOUNTS_FAILED });
  const [chosen, setChosen] = useState<string | null>(null);
  const [password, setPassword] = useState('');
  const [repeat, setRepeat] = useState('');
  const [done, setDone] = useState<RecoveryDone | null>(null);
  const action = useAction('Gespeichert.');
  const list = users.data ?? [];
  const account = list.find((u) => u.email === chosen) ?? likelyAccount(list);

  const step = (what: RecoveryDone['what'], call: (email: string, write: Write) => Promise<unknown>, fallback: string) => {
    if (!account) return;
    const { email, display_name: name } = account;
    setDone(null);
    return action.run(async (write) => {
      await call(email, write());
      setDone({ what, name });
      await users.refresh();
    }, fallback);
  };

  return {
    users,
    account,
    choose: (email: string) => {
      setChosen(email);
      setDone(null);
      action.setError(null);
    },
    password,
    setPassword,
    repeat,
    setRepeat,
    done,
    busy: action.busy,
    error: action.error,
    savePassword: () =>
      step(
        'password',
        async (email, write) => {
          await authApi.setUserPassword(email, password, write);
          setPassword('');
          setRepeat('');
        },
        'Passwort konnte nicht gespeichert werden.',
      ),
    disableCodes: () => step('codes', (email, write) => authApi.disableUserMfa(email, write), 'Zwei-Faktor-Codes konnten nicht ausgeschaltet werden.'),
  };
}
