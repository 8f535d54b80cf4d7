// Logging in (e-mail and password, then the two-factor code when the account
// asks for one) and recovering access with the recovery code. A success
// stores the session's token and hands over to `onSuccess`.
import { useState } from 'react';
import { authApi } from '../../api/auth';
import { useAction } from '../../hooks/useAction';
import { getServerUrl, setServerUrl, setToken } from '../../lib/session';
import { onlyCodeDigits } from '../../lib/validation';

export function useLogin(onSuccess: () => void) {
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [showServer, setShowServer] = useState(false);
  const [server, setServer] = useState(getServerUrl);
  const [codeStep, setCodeStep] = useState(false);
  const [code, setCode] = useState('');
  const action = useAction();

  async function submit() {
    const done = await action.run(async () => {
      if (showServer && server.trim()) setServerUrl(server.trim());
      const reply = await authApi.login(email.trim().toLowerCase(), password, codeStep ? code.trim() : undefined);
      if ('token' in reply && reply.token) {
        setToken(reply.token);
        onSuccess();
      } else if ('mfa_required' in reply && reply.mfa_required) {
        setCodeStep(true);
        setCode('');
      }
    }, 'Anmeldung fehlgeschlagen. Server erreichbar?');
    if (!done && codeStep) setCode('');
  }

  return {
    email,
    setEmail,
    password,
    setPassword,
    showServer,
    toggleServer: () => setShowServer((s) => !s),
    server,
    setServer,
    codeStep,
    code,
    setCode: (text: string) => setCode(onlyCodeDigits(text)),
    backFromCode: () => {
      setCodeStep(false);
      setCode('');
      action.setError(null);
    },
    busy: action.busy,
    error: action.error,
    canSubmit: !action.busy && (!codeStep || code.length === 6),
    submit,
  };
}

export function useRecover(onSuccess: () => void) {
  const [code, setCode] = useState('');
  const action = useAction();
  const submit = () =>
    action.run(async () => {
      const reply = await authApi.recover(code.trim());
      setToken(reply.token);
      onSuccess();
    }, 'Wiederherstellung fehlgeschlagen.');
  return { code, setCode, busy: action.busy, error: action.error, submit };
}
