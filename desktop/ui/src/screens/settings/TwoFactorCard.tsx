// The two-factor codes of the logged-in account: set up with an
// authenticator app and a first code, or switched off with the password.
import { Lock, ShieldCheck } from 'lucide-react';
import { ActionError, Badge, Button, Card, Form, LoadingText, TextField, useMissingHint } from '../../components';
import { groupSecret } from './settingsRules';
import { useTwoFactor } from './useTwoFactor';

const CODE_MISSING = 'Bitte geben Sie den 6-stelligen Code aus der App ein.';

export function TwoFactorCard({ recovery }: { recovery: boolean }) {
  const d = useTwoFactor();
  const { enabled, setup } = d;
  const codeMissing = useMissingHint(setup && d.code.length !== 6 ? CODE_MISSING : null);

  return (
    <Card
      title="Zwei-Faktor-Authentifizierung"
      subtitle="Zusätzlicher Code aus einer Authenticator-App (z. B. Google Authenticator, Authy, 1Password) beim Anmelden. Schützt Patientendaten, selbst wenn ein Passwort einmal bekannt wird."
      actions={
        <div className="flex items-center gap-2">
          {enabled !== undefined && !recovery && (enabled ? <Badge tone="emerald">Aktiv</Badge> : <Badge tone="slate">Inaktiv</Badge>)}
          <ShieldCheck aria-hidden className="h-4 w-4 text-slate-400" />
        </div>
      }
    >
      <div className="space-y-3 text-sm" data-testid="two-factor">
        {d.done && (
          <div role="status" className="rounded-lg border border-emerald-200 bg-emerald-50 px-3 py-2 text-emerald-800">
            {d.done}
          </div>
        )}
        {recovery ? (
          <p className="text-slate-600">
            Der Wiederherstellungszugang hat kein eigenes Konto und keine eigenen Codes. Die Codes eines Kontos schalten Sie oben unter
            „Zugang wiederherstellen“ aus.
          </p>
        ) : enabled === undefined ? (
          <LoadingText label="Wird geladen…" />
        ) : enabled ? (
          <Form onSubmit={d.disable} className="space-y-3">
            <TextField label="Passwort zur Bestätigung" type="password" required value={d.password} onChange={d.setPassword} />
            <Button type="submit" variant="danger" disabled={d.busy}>
              <Lock aria-hidden className="h-4 w-4" />
              {d.busy ? 'Wird deaktiviert…' : 'Zwei-Faktor-Auth deaktivieren'}
            </Button>
          </Form>
        ) : setup ? (
          <Form onSubmit={d.enable} className="space-y-3">
            <p className="text-slate-600">In der Authenticator-App „Konto manuell hinzufügen“ wählen und diesen Schlüssel eingeben:</p>
            <div className="flex items-center gap-3">
              <code className="rounded bg-slate-100 px-2 py-1 font-mono tracking-wider text-slate-900" data-testid="mfa-secret">
                {groupSecret(setup.secret_base32)}
              </code>
              <button
                type="button"
                className="text-xs font-medium text-blue-700 hover:underline"
                onClick={() => void navigator.clipboard.writeText(setup.secret_base32).catch(() => undefined)}
              >
                Kopieren
              </button>
            </div>
            <TextField
              label="Code aus der App (6-stellig)"
              check={(v) => (v.length === 6 ? null : CODE_MISSING)}
              placeholder="000000"
              inputMode="numeric"
              value={d.code}
              onChange={d.setCode}
            />
            <div className="flex gap-2">
              <Button type="submit" disabled={d.busy || codeMissing.off} aria-describedby={codeMissing.describedBy}>
                {d.busy ? 'Wird geprüft…' : 'Aktivieren'}
              </Button>
              <Button variant="ghost" onClick={d.cancelSetup}>
                Abbrechen
              </Button>
            </div>
            {codeMissing.hint}
          </Form>
        ) : (
          <Button disabled={d.busy} onClick={d.start}>
            Einrichten
          </Button>
        )}
        <ActionError message={d.error} />
      </div>
    </Card>
  );
}
