import { useEffect, useRef } from 'react';
import { ActionError, Button, Form, TextField } from '../../components';
import { emailCheck } from '../../lib/validation';
import { AuthCard, LinkButton } from './AuthCard';
import { useCertificateImport } from './useCertificateImport';
import { useLogin } from './useLogin';

export function LoginScreen({ onSuccess, onRecover }: { onSuccess: () => void; onRecover: () => void }) {
  const d = useLogin(onSuccess);
  const { codeStep, busy } = d;
  const certificate = useCertificateImport('Zertifikat wurde als vertrauenswürdig eingetragen.');
  const codeField = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (codeStep && !busy) codeField.current?.focus();
  }, [codeStep, busy]);

  return (
    <AuthCard>
      <Form
        className="space-y-4"
        onSubmit={() => {
          if (d.canSubmit) d.submit();
        }}
      >
        {codeStep ? (
          <>
            <h1 className="text-lg font-semibold">Zwei-Faktor-Code</h1>
            <p className="text-sm text-slate-600">Geben Sie den 6-stelligen Code aus Ihrer Authenticator-App ein.</p>
            <TextField
              label="Code"
              value={d.code}
              onChange={d.setCode}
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
              value={d.email}
              onChange={d.setEmail}
              placeholder="anna.schmidt@pflegedienst-nord.de"
              required
              check={emailCheck}
              autoComplete="username"
              autoFocus
            />
            <TextField
              label="Passwort"
              type="password"
              value={d.password}
              onChange={d.setPassword}
              required
              autoComplete="current-password"
            />
            <div>
              <LinkButton onClick={d.toggleServer}>
                {d.showServer ? 'Server ausblenden' : 'Anderer Server?'}
              </LinkButton>
            </div>
            {d.showServer && (
              <div className="space-y-3 rounded-lg bg-slate-50 p-3">
                <TextField
                  label="Server-Adresse (Haupt-PC)"
                  value={d.server}
                  onChange={d.setServer}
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
        <Button type="submit" className="w-full" disabled={!d.canSubmit}>
          {busy ? 'Wird angemeldet…' : codeStep ? 'Bestätigen' : 'Anmelden'}
        </Button>
        <ActionError message={d.error} />
        <div className="text-center">
          {codeStep ? (
            <LinkButton onClick={d.backFromCode}>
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
