import { useEffect, useRef, useState } from 'react';
import { authApi } from '../../api/auth';
import { errorText } from '../../api/client';
import { ActionError, Button, Form, TextField } from '../../components';
import { getServerUrl, setServerUrl, setToken } from '../../lib/session';
import { emailCheck, onlyCodeDigits } from '../../lib/validation';
import { AuthCard, LinkButton } from './AuthCard';
import { useCertificateImport } from './useCertificateImport';

export function LoginScreen({ onSuccess, onRecover }: { onSuccess: () => void; onRecover: () => void }) {
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [showServer, setShowServer] = useState(false);
  const [server, setServer] = useState(getServerUrl);
  const [codeStep, setCodeStep] = useState(false);
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const certificate = useCertificateImport('Zertifikat wurde als vertrauenswürdig eingetragen.');
  const codeField = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (codeStep && !busy) codeField.current?.focus();
  }, [codeStep, busy]);

  async function submit() {
    setBusy(true);
    setError(null);
    try {
      if (showServer && server.trim()) setServerUrl(server.trim());
      const reply = await authApi.login(email.trim().toLowerCase(), password, codeStep ? code.trim() : undefined);
      if ('token' in reply && reply.token) {
        setToken(reply.token);
        onSuccess();
        return;
      }
      if ('mfa_required' in reply && reply.mfa_required) {
        setCodeStep(true);
        setCode('');
      }
    } catch (e) {
      setError(errorText(e, 'Anmeldung fehlgeschlagen. Server erreichbar?'));
      if (codeStep) setCode('');
    } finally {
      setBusy(false);
    }
  }

  const canSubmit = !busy && (!codeStep || code.length === 6);

  return (
    <AuthCard>
      <Form
        className="space-y-4"
        onSubmit={() => {
          if (canSubmit) submit();
        }}
      >
        {codeStep ? (
          <>
            <h1 className="text-lg font-semibold">Zwei-Faktor-Code</h1>
            <p className="text-sm text-slate-600">Geben Sie den 6-stelligen Code aus Ihrer Authenticator-App ein.</p>
            <TextField
              label="Code"
              value={code}
              onChange={(v) => setCode(onlyCodeDigits(v))}
              placeholder="000000"
              inputMode="numeric"
              autoComplete="one-time-code"
              ref={codeField}
              className="w-full rounded-lg border border-slate-300 px-3 py-3 text-center font-mono text-2xl tracking-[0.5em] focus:border-blue-500 focus:outline-none focus:ring-2 focus:ring-blue-500/30"
            />
          </>
        ) : (
          <>
            <h1 className="text-lg font-semibold">Anmelden</h1>
            <p className="text-sm text-slate-600">Melden Sie sich an, um die verschlüsselte Datenbank zu entsperren.</p>
            <TextField
              label="E-Mail"
              type="text"
              inputMode="email"
              spellCheck={false}
              value={email}
              onChange={setEmail}
              placeholder="anna.schmidt@pflegedienst-nord.de"
              required
              check={emailCheck}
              autoComplete="username"
              autoFocus
            />
            <TextField
              label="Passwort"
              type="password"
              value={password}
              onChange={setPassword}
              required
              autoComplete="current-password"
            />
            <div>
              <LinkButton onClick={() => setShowServer((s) => !s)}>
                {showServer ? 'Server ausblenden' : 'Anderer Server?'}
              </LinkButton>
            </div>
            {showServer && (
              <div className="space-y-3 rounded-lg bg-slate-50 p-3">
                <TextField
                  label="Server-Adresse (Haupt-PC)"
                  value={server}
                  onChange={setServer}
                  placeholder="https://192.168.1.20:8091/api"
                />
                <Button variant="secondary" className="w-full" disabled={certificate.busy} onClick={certificate.run}>
                  {certificate.busy ? 'Wird eingetragen…' : 'Zertifikat des Haupt-PCs importieren'}
                </Button>
                {certificate.message && <p className="text-sm text-emerald-700">{certificate.message}</p>}
                <ActionError message={certificate.error} />
              </div>
            )}
          </>
        )}
        <Button type="submit" className="w-full" disabled={!canSubmit}>
          {busy ? 'Wird angemeldet…' : codeStep ? 'Bestätigen' : 'Anmelden'}
        </Button>
        <ActionError message={error} />
        <div className="text-center">
          {codeStep ? (
            <LinkButton
              onClick={() => {
                setCodeStep(false);
                setCode('');
                setError(null);
              }}
            >
              ← Zurück
            </LinkButton>
          ) : (
            <LinkButton onClick={onRecover}>Zugang wiederherstellen</LinkButton>
          )}
        </div>
      </Form>
    </AuthCard>
  );
}
