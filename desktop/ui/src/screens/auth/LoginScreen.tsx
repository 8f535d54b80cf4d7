// The login: e-mail and password, then the two-factor code when the server
// asks for it. The login screen offers another server and the recovery
// beside it; over the page, after a session ended (startup/SessionLogin),
// the form stands alone with its own heading and words.
import { useEffect, useRef, type ReactNode } from 'react';
import { ActionError, Button, Form, TextField, useMissingHint } from '../../components';
import { setSessionUser, setToken } from '../../lib/session';
import { emailCheck } from '../../lib/validation';
import { AuthCard, LinkButton } from './AuthCard';
import { useCertificateImport } from './useCertificateImport';
import { CODE_MISSING, useLogin } from './useLogin';

export function LoginScreen({ onSuccess, onRecover }: { onSuccess: () => void; onRecover: () => void }) {
  return (
    <AuthCard>
      <LoginForm
        onLoggedIn={(token, email) => {
          setToken(token);
          setSessionUser(email);
          onSuccess();
        }}
        onRecover={onRecover}
      />
    </AuthCard>
  );
}

export function LoginForm({
  onLoggedIn,
  onRecover,
  knownEmail = '',
  title = 'Anmelden',
  intro = 'Melden Sie sich an, um die verschlüsselte Datenbank zu entsperren.',
  headingId,
}: {
  onLoggedIn: (token: string, email: string) => void;
  // Without it, neither another server nor the recovery is offered.
  onRecover?: () => void;
  knownEmail?: string;
  title?: string;
  intro?: ReactNode;
  headingId?: string;
}) {
  const d = useLogin(onLoggedIn, knownEmail);
  const { codeStep, busy } = d;
  const certificate = useCertificateImport('Zertifikat wurde als vertrauenswürdig eingetragen.');
  const codeField = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (codeStep && !busy) codeField.current?.focus();
  }, [codeStep, busy]);
  const codeMissing = useMissingHint(d.codeMissing);
  const Heading = onRecover ? 'h1' : 'h2';

  return (
    <Form
      className="space-y-4"
      onSubmit={() => {
        if (d.canSubmit) d.submit();
      }}
    >
      {codeStep ? (
        <>
          <Heading id={headingId} className="text-lg font-semibold">
            Zwei-Faktor-Code
          </Heading>
          <p className="text-sm text-slate-600">Geben Sie den 6-stelligen Code aus Ihrer Authenticator-App ein.</p>
          <TextField
            label="Code"
            value={d.code}
            onChange={d.setCode}
            check={(v) => (v.length === 6 ? null : CODE_MISSING)}
            placeholder="000000"
            inputMode="numeric"
            autoComplete="one-time-code"
            ref={codeField}
            className="w-full rounded-lg border border-slate-300 px-3 py-3 text-center font-mono text-2xl tracking-[0.5em] focus:border-blue-600 focus:outline-none focus:ring-2 focus:ring-blue-600"
          />
        </>
      ) : (
        <>
          <Heading id={headingId} className="text-lg font-semibold">
            {title}
          </Heading>
          <div className="space-y-2 text-sm text-slate-600">{intro}</div>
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
            autoFocus={!knownEmail}
          />
          <TextField
            label="Passwort"
            type="password"
            value={d.password}
            onChange={d.setPassword}
            required
            autoComplete="current-password"
            // Over the page the e-mail is there already.
            autoFocus={!!knownEmail}
            data-autofocus={knownEmail ? true : undefined}
          />
          {onRecover && (
            <div>
              <LinkButton onClick={d.toggleServer}>
                {d.showServer ? 'Server ausblenden' : 'Anderer Server?'}
              </LinkButton>
            </div>
          )}
          {onRecover && d.showServer && (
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
      <Button type="submit" className="w-full" disabled={!d.canSubmit} aria-describedby={codeMissing.describedBy}>
        {busy ? 'Wird angemeldet…' : codeStep ? 'Bestätigen' : 'Anmelden'}
      </Button>
      {codeMissing.hint}
      <ActionError message={d.error} />
      <div className="text-center">
        {codeStep ? (
          <LinkButton onClick={d.backFromCode}>
            ← Zurück
          </LinkButton>
        ) : (
          onRecover && <LinkButton onClick={onRecover}>Zugang wiederherstellen</LinkButton>
        )}
      </div>
    </Form>
  );
}
