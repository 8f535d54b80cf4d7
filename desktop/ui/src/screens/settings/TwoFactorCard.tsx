import { useState } from 'react';
import { Lock, ShieldCheck } from 'lucide-react';
import { errorText, mfaApi } from '../../api';
import type { MfaSetupResponse } from '../../api/types';
import { ActionError, Badge, Button, Card, Form, LoadingText, TextField } from '../../components';
import { useResource } from '../../hooks/useResource';
import { codeDigits, groupSecret } from './settingsRules';

export function TwoFactorCard() {
  const status = useResource(() => mfaApi.status().then((s) => s.enabled).catch(() => false), []);
  const [setup, setSetup] = useState<MfaSetupResponse | null>(null);
  const [code, setCode] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState<string | null>(null);
  const enabled = status.data;

  const run = async (call: () => Promise<void>, fallback: string) => {
    setBusy(true);
    setError(null);
    setDone(null);
    try {
      await call();
    } catch (e) {
      setError(errorText(e, fallback));
    } finally {
      setBusy(false);
    }
  };
  const start = () => run(async () => setSetup(await mfaApi.setup()), 'Einrichtung konnte nicht gestartet werden.');
  const enable = () =>
    run(async () => {
      await mfaApi.enable(code.trim());
      setSetup(null);
      setCode('');
      setDone('Zwei-Faktor-Auth ist jetzt aktiv.');
      await status.refresh();
    }, 'Code ungültig.');
  const disable = () =>
    run(async () => {
      await mfaApi.disable(password);
      setPassword('');
      setDone('Zwei-Faktor-Auth wurde deaktiviert.');
      await status.refresh();
    }, 'Passwort falsch.');

  return (
    <Card
      title="Zwei-Faktor-Authentifizierung"
      subtitle="Zusätzlicher Code aus einer Authenticator-App (z. B. Google Authenticator, Authy, 1Password) beim Anmelden. Schützt Patientendaten, selbst wenn ein Passwort einmal bekannt wird."
      actions={
        <div className="flex items-center gap-2">
          {enabled !== undefined && (enabled ? <Badge tone="emerald">Aktiv</Badge> : <Badge tone="slate">Inaktiv</Badge>)}
          <ShieldCheck aria-hidden className="h-4 w-4 text-slate-400" />
        </div>
      }
    >
      <div className="space-y-3 text-sm" data-testid="two-factor">
        {done && (
          <div role="status" className="rounded-lg border border-emerald-200 bg-emerald-50 px-3 py-2 text-emerald-800">
            {done}
          </div>
        )}
        {enabled === undefined ? (
          <LoadingText label="Wird geladen…" />
        ) : enabled ? (
          <Form onSubmit={disable} className="space-y-3">
            <TextField label="Passwort zur Bestätigung" type="password" required value={password} onChange={setPassword} />
            <Button type="submit" variant="danger" disabled={busy}>
              <Lock aria-hidden className="h-4 w-4" />
              {busy ? 'Wird deaktiviert…' : 'Zwei-Faktor-Auth deaktivieren'}
            </Button>
          </Form>
        ) : setup ? (
          <Form onSubmit={enable} className="space-y-3">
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
              required
              placeholder="000000"
              inputMode="numeric"
              value={code}
              onChange={(v) => setCode(codeDigits(v))}
            />
            <div className="flex gap-2">
              <Button type="submit" disabled={busy || code.length !== 6}>
                {busy ? 'Wird geprüft…' : 'Aktivieren'}
              </Button>
              <Button
                variant="ghost"
                onClick={() => {
                  setSetup(null);
                  setCode('');
                }}
              >
                Abbrechen
              </Button>
            </div>
          </Form>
        ) : (
          <Button disabled={busy} onClick={start}>
            Einrichten
          </Button>
        )}
        <ActionError message={error} />
      </div>
    </Card>
  );
}
