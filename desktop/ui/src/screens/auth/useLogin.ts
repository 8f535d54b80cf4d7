// Logging in (e-mail and password, then the two-factor code when the account
// asks for one) and recovering access with the recovery code. A login hands
// the new session's token and the e-mail it was opened with (trimmed, lower
// case) to `onLoggedIn`, which stores it; a recovery stores its token and
// hands over to `onSuccess`.
import { useState } from 'react';
import { authApi } from '../../api/auth';
import { useAction } from '../../hooks/useAction';
import { getServerUrl, setServerUrl, setToken } from '../../lib/session';
import { onlyCodeDigits } from '../../lib/validation';

export const CODE_MISSING = 'Bitte geben Sie den 6-stelligen Code ein.';

export function useLogin(onLoggedIn: (token: string, email: string) => void, knownEmail = '') {
  const [email, setEmail] = useState(knownEmail);
  const [password, setPassword] = useState('');
  const [showServer, setShowServer] = useState(false);
  const [server, setServer] = useState(getServerUrl);
  const [codeStep, setCodeStep] = useState(false);
  const [code, setCode] = useState('');
  const action = useAction();

  async function submit() {
    const done = await action.run(async () => {
      if (showServer && server.trim()) setServerUrl(server.trim());
      const address = email.trim().toLowerCase();
      const reply = await authApi.login(address, password, codeStep ? code.trim() : undefined);
      if ('token' in reply && reply.token) {
        onLoggedIn(reply.token, address);
      } else if ('mfa_required' in reply && reply.mfa_required) {
        setCodeStep(true);
        setCode('');
      }
    }, 'Anmeldung fehlgeschlagen. Server erreichbar?');
    if (!done && codeStep) setCode('');
  }

  const codeMissing = codeStep && code.length !== 6 ? CODE_MISSING : null;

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
    // What keeps "Bestätigen" off in the code step.
    codeMissing,
    canSubmit: !action.busy && !codeMissing,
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
