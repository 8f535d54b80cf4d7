// First run: sets up the organisation with its administrator, shows the
// recovery code once, adds the team and takes the notification choice.
import { useState } from 'react';
import { Bell, CheckCircle2, Sparkles, X } from 'lucide-react';
import { authApi } from '../../api/auth';
import { errorText } from '../../api/client';
import { statusApi } from '../../api/status';
import { ActionError, Button, CheckBox, Form, REQUIRED_TEXT, TextField, ToggleRow } from '../../components';
import { saveNotifPrefs } from '../../lib/notifications';
import { setToken } from '../../lib/session';
import { shell } from '../../lib/shell';
import { emailCheck, generateStartPassword, isValidEmail } from '../../lib/validation';
import { SETUP_STEPS, SetupStepFrame, type SetupStep } from './SetupStepFrame';

export interface TeamRow {
  key: number;
  name: string;
  email: string;
  role: 'user' | 'admin';
  password: string;
  // Set once the server has created the person, so a second "Weiter" after a
  // failure sends only the rows still missing.
  created: boolean;
  // Why the row was not sent, shown beside its field until the field changes.
  nameError?: string;
  emailError?: string;
}

let nextRowKey = 1;
const newRow = (): TeamRow => ({
  key: nextRowKey++,
  name: '',
  email: '',
  role: 'user',
  password: generateStartPassword(),
  created: false,
});

export const isRowValid = (row: TeamRow) => row.name.trim() !== '' && isValidEmail(row.email);

function rowErrors(row: TeamRow): Pick<TeamRow, 'nameError' | 'emailError'> {
  return {
    nameError: row.name.trim() === '' ? REQUIRED_TEXT : undefined,
    emailError: row.email.trim() === '' ? REQUIRED_TEXT : (emailCheck(row.email) ?? undefined),
  };
}

export function SetupWizard({ onReady, onLogin }: { onReady: () => void; onLogin: () => void }) {
  const [step, setStep] = useState<SetupStep>('willkommen');
  const index = SETUP_STEPS.indexOf(step);
  const go = (to: SetupStep) => setStep(to);

  const [orgName, setOrgName] = useState('');
  const [adminName, setAdminName] = useState('');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [repeat, setRepeat] = useState('');
  const [session, setSession] = useState<{ token: string; recovery_code: string } | null>(null);
  const [noted, setNoted] = useState(false);
  const [copied, setCopied] = useState(false);
  const [rows, setRows] = useState<TeamRow[]>([]);
  const [desktop, setDesktop] = useState(true);
  const [nurDringend, setNurDringend] = useState(true);
  const [permissionDenied, setPermissionDenied] = useState(false);
  const [privacy, setPrivacy] = useState(false);
  const [terms, setTerms] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // The organisation was set up meanwhile (another window, another PC).
  const [setUpElsewhere, setSetUpElsewhere] = useState(false);

  const formValid =
    orgName.trim() !== '' &&
    adminName.trim() !== '' &&
    isValidEmail(email) &&
    password.length >= 8 &&
    password === repeat;

  async function submitSetup() {
    setBusy(true);
    setError(null);
    try {
      const reply = await authApi.setup({
        org_name: orgName.trim(),
        org_type: 'service_provider',
        admin_email: email.trim().toLowerCase(),
        admin_name: adminName.trim(),
        admin_password: password,
      });
      setSession(reply);
      go('recovery');
    } catch (e) {
      setError(errorText(e, 'Einrichtung fehlgeschlagen. Läuft der Server?'));
      const status = await statusApi.status().catch(() => null);
      setSetUpElsewhere(status?.setup_required === false);
    } finally {
      setBusy(false);
    }
  }

  // Every row is either created or stays with the reason beside its field;
  // the first refusal by the server stops the round with the server's text.
  async function submitTeam() {
    setBusy(true);
    setError(null);
    let complete = true;
    try {
      for (const row of rows) {
        if (row.created) continue;
        if (!isRowValid(row)) {
          complete = false;
          updateRow(row.key, rowErrors(row));
          continue;
        }
        try {
          await authApi.addUser(row.email.trim().toLowerCase(), row.name.trim(), row.role, row.password);
        } catch (e) {
          setError(errorText(e, 'Mindestens eine Person konnte nicht angelegt werden (z. B. E-Mail bereits vergeben).'));
          return;
        }
        updateRow(row.key, { created: true });
      }
      if (complete) go('benachrichtigungen');
    } finally {
      setBusy(false);
    }
  }

  async function switchDesktop(on: boolean) {
    setPermissionDenied(false);
    if (!on) {
      setDesktop(false);
      return;
    }
    let granted = false;
    try {
      granted = (await shell.notificationPermitted()) || (await shell.notificationRequest());
    } catch {
      granted = false;
    }
    setDesktop(granted);
    setPermissionDenied(!granted);
  }

  const updateRow = (key: number, change: Partial<TeamRow>) =>
    setRows((all) => all.map((r) => (r.key === key ? { ...r, ...change } : r)));
  const createdCount = rows.filter((r) => r.created).length;

  switch (step) {
    case 'willkommen':
      return (
        <SetupStepFrame index={index}>
          <div className="space-y-4 text-center">
            <Sparkles aria-hidden className="mx-auto h-10 w-10 text-brand" />
            <h1 className="text-2xl font-semibold">Willkommen bei Veltrano</h1>
            <p className="text-slate-600">
              Sichere, Ende-zu-Ende-verschlüsselte Kommunikation zwischen Ihrem Pflegedienst und Praxis-Partnern.
              Richten wir es gemeinsam ein.
            </p>
            <p className="text-sm text-slate-500">⏱ ca. 3 Minuten · {SETUP_STEPS.length} Schritte</p>
            <Button autoFocus onClick={() => go('praxis')}>
              Los geht's
            </Button>
          </div>
        </SetupStepFrame>
      );

    case 'praxis':
      return (
        <SetupStepFrame index={index} onBack={() => go('willkommen')}>
          <Form
            className="space-y-4"
            onSubmit={() => {
              if (formValid && !busy) submitSetup();
            }}
          >
            <h1 className="text-xl font-semibold">Erzählen Sie uns von Ihrem Pflegedienst</h1>
            <p className="text-sm text-slate-600">Diese Angaben verlassen diesen Rechner nie unverschlüsselt.</p>
            <TextField label="Name des Pflegedienstes" value={orgName} onChange={setOrgName} placeholder="Pflegedienst Nord" autoFocus />
            <TextField label="Ihr Name" value={adminName} onChange={setAdminName} placeholder="Anna Schmidt" />
            <TextField
              label="E-Mail (Login)"
              type="text"
              inputMode="email"
              spellCheck={false}
              value={email}
              onChange={setEmail}
              placeholder="anna.schmidt@pflegedienst-nord.de"
              autoComplete="username"
            />
            <TextField
              label="Passwort"
              type="password"
              value={password}
              onChange={setPassword}
              placeholder="min. 8 Zeichen"
              autoComplete="new-password"
            />
            <TextField label="Wiederholen" type="password" value={repeat} onChange={setRepeat} autoComplete="new-password" />
            {!formValid && (
              <p className="text-xs text-slate-500">
                Name des Pflegedienstes, Ihr Name, gültige E-Mail und ein Passwort (min. 8 Zeichen, zweimal identisch)
                werden benötigt.
              </p>
            )}
            {setUpElsewhere ? (
              <Button className="w-full" onClick={onLogin}>
                Zur Anmeldung
              </Button>
            ) : (
              <Button type="submit" className="w-full" disabled={!formValid || busy}>
                {busy ? 'Wird eingerichtet…' : 'Weiter'}
              </Button>
            )}
            <ActionError message={error} />
          </Form>
        </SetupStepFrame>
      );

    case 'recovery':
      return (
        <SetupStepFrame index={index}>
          <Form
            className="space-y-4"
            onSubmit={() => {
              if (!noted || !session) return;
              setToken(session.token);
              setError(null);
              go('team');
            }}
          >
            <h1 className="text-xl font-semibold">Ihr Wiederherstellungscode</h1>
            <p className="text-sm text-slate-600">
              Wird <strong>nur jetzt</strong> angezeigt — die einzige Möglichkeit, den Zugang wiederherzustellen, falls
              alle Passwörter verloren gehen.
            </p>
            <div className="rounded-xl border border-amber-300 bg-amber-50 p-4">
              <div id="recovery-code-label" className="text-xs font-medium uppercase tracking-wide text-amber-800">
                Wiederherstellungscode
              </div>
              <div aria-labelledby="recovery-code-label" data-testid="recovery-code" className="mt-2 select-all break-all font-mono text-lg">
                {session?.recovery_code}
              </div>
              <Button
                variant="secondary"
                className="mt-3"
                onClick={async () => {
                  try {
                    await navigator.clipboard.writeText(session?.recovery_code ?? '');
                    setCopied(true);
                  } catch {
                    setCopied(false);
                  }
                }}
              >
                {copied ? 'Kopiert ✓' : 'In Zwischenablage kopieren'}
              </Button>
            </div>
            <CheckBox checked={noted} onChange={setNoted} label="Ich habe den Code sicher notiert (z. B. Passwort-Manager, Tresor)." />
            <Button type="submit" className="w-full" disabled={!noted}>
              Weiter
            </Button>
          </Form>
        </SetupStepFrame>
      );

    case 'team':
      return (
        <SetupStepFrame index={index} onBack={() => go('recovery')} onSkip={() => go('benachrichtigungen')}>
          <Form
            className="space-y-4"
            onSubmit={() => {
              if (!busy) submitTeam();
            }}
          >
            <h1 className="text-xl font-semibold">Wer arbeitet noch mit Veltrano?</h1>
            <p className="text-sm text-slate-600">
              Können Sie auch später jederzeit in den Einstellungen hinzufügen. Jede Person bekommt ein Start-Passwort,
              das Sie ihr mitteilen.
            </p>
            {rows.length === 0 && <p className="text-sm text-slate-500">Noch niemand hinzugefügt.</p>}
            {rows.map((row, i) => (
              <fieldset key={row.key} className="space-y-2 rounded-lg border border-slate-200 p-3" disabled={row.created}>
                <legend className="sr-only">Person {i + 1}</legend>
                <div className="flex items-end gap-2">
                  <div className="flex-1">
                    <TextField
                      label="Name"
                      value={row.name}
                      error={row.nameError}
                      onChange={(v) => updateRow(row.key, { name: v, nameError: undefined })}
                    />
                  </div>
                  <div className="flex-1">
                    <TextField
                      label="E-Mail"
                      type="text"
                      inputMode="email"
                      spellCheck={false}
                      value={row.email}
                      error={row.emailError}
                      onChange={(v) => updateRow(row.key, { email: v, emailError: undefined })}
                    />
                  </div>
                  <label className="sr-only" htmlFor={`role-${row.key}`}>
                    Rolle
                  </label>
                  <select
                    id={`role-${row.key}`}
                    value={row.role}
                    onChange={(e) => updateRow(row.key, { role: e.target.value as TeamRow['role'] })}
                    className="rounded-lg border border-slate-300 px-2 py-2 text-sm focus:outline-none focus:ring-2 focus:ring-blue-500/30"
                  >
                    <option value="user">Mitarbeiter</option>
                    <option value="admin">Admin</option>
                  </select>
                  <button
                    type="button"
                    aria-label="Entfernen"
                    onClick={() => setRows((all) => all.filter((r) => r.key !== row.key))}
                    className="rounded-lg p-2 text-slate-500 hover:bg-slate-100 focus-visible:outline focus-visible:outline-2 focus-visible:outline-blue-600"
                  >
                    <X aria-hidden className="h-4 w-4" />
                  </button>
                </div>
                {isRowValid(row) && (
                  <p className="text-xs text-slate-600">
                    Start-Passwort: <span className="font-mono">{row.password}</span>
                    {row.created && <span className="ml-2 rounded bg-emerald-50 px-1.5 py-0.5 text-emerald-700">angelegt</span>}
                  </p>
                )}
              </fieldset>
            ))}
            <Button variant="secondary" onClick={() => setRows((all) => [...all, newRow()])}>
              + Person hinzufügen
            </Button>
            <Button type="submit" className="w-full" disabled={busy}>
              {busy ? 'Wird angelegt…' : `Weiter${createdCount > 0 ? ` (${createdCount} hinzugefügt)` : ''}`}
            </Button>
            <ActionError message={error} />
          </Form>
        </SetupStepFrame>
      );

    case 'benachrichtigungen':
      return (
        <SetupStepFrame index={index} onBack={() => go('team')}>
          <Form
            className="space-y-4"
            onSubmit={() => {
              saveNotifPrefs({ desktop, nurDringend });
              go('datenschutz');
            }}
          >
            <h1 className="text-xl font-semibold">Wie möchten Sie benachrichtigt werden?</h1>
            <p className="text-sm text-slate-600">Bei neuen Anfragen, dringenden Fällen oder Statusänderungen.</p>
            <ToggleRow
              label="Desktop-Benachrichtigungen"
              description="Erscheint als System-Hinweis, auch wenn Veltrano im Hintergrund läuft"
              checked={desktop}
              onChange={switchDesktop}
            />
            {permissionDenied && (
              <p role="alert" className="text-sm text-red-700">
                Berechtigung wurde vom Betriebssystem verweigert — in den System-Einstellungen für Veltrano aktivierbar.
              </p>
            )}
            <ToggleRow
              label="Nur bei dringenden Fällen"
              description="Reduziert die Anzahl der Meldungen"
              checked={nurDringend}
              onChange={setNurDringend}
            />
            <div aria-label="So sieht das aus" role="group" className="rounded-xl bg-slate-100 p-4">
              <div className="mb-2 text-xs font-medium text-slate-500">So sieht das aus</div>
              <div className="flex gap-3 rounded-lg bg-white p-3 shadow-sm">
                <Bell aria-hidden className="h-5 w-5 text-brand" />
                <div>
                  <div className="text-sm font-semibold">Neue dringende Bestellung</div>
                  <div className="text-xs text-slate-600">Hausarztpraxis Dr. Weber · Wundverband · jetzt</div>
                </div>
              </div>
            </div>
            <Button type="submit" className="w-full">
              Weiter
            </Button>
          </Form>
        </SetupStepFrame>
      );

    case 'datenschutz':
      return (
        <SetupStepFrame index={index} onBack={() => go('benachrichtigungen')}>
          <Form
            className="space-y-4"
            onSubmit={() => {
              if (privacy && terms) go('fertig');
            }}
          >
            <h1 className="text-xl font-semibold">Fast geschafft</h1>
            <p className="text-sm text-slate-600">Zwei kurze Bestätigungen, dann sind Sie fertig.</p>
            <CheckBox checked={privacy} onChange={setPrivacy} label="Ich habe die Datenschutzerklärung gelesen." />
            <CheckBox checked={terms} onChange={setTerms} label="Ich akzeptiere die Nutzungsbedingungen." />
            <Button type="submit" className="w-full" disabled={!privacy || !terms}>
              Einrichtung abschließen
            </Button>
          </Form>
        </SetupStepFrame>
      );

    case 'fertig':
      return (
        <SetupStepFrame index={index}>
          <div className="space-y-4 text-center">
            <CheckCircle2 aria-hidden className="mx-auto h-12 w-12 animate-stepin text-emerald-500" />
            <h1 className="text-2xl font-semibold">Einrichtung abgeschlossen</h1>
            <p className="text-slate-600">Veltrano ist jetzt einsatzbereit.</p>
            <Button autoFocus onClick={onReady}>
              Dashboard öffnen
            </Button>
          </div>
        </SetupStepFrame>
      );
  }
}
