// The set-up's first form: the care service's name and its first
// administrator's name, login and password, which set the organisation up.
import { ActionError, Button, Form, TextField } from '../../components';
import type { OrganisationForm } from './setupRules';

export function OrganisationStep({
  form,
  onChange,
  valid,
  busy,
  error,
  setUpElsewhere,
  onSubmit,
  onLogin,
}: {
  form: OrganisationForm;
  onChange: (patch: Partial<OrganisationForm>) => void;
  valid: boolean;
  busy: boolean;
  error: string | null;
  setUpElsewhere: boolean;
  onSubmit: () => void;
  onLogin: () => void;
}) {
  const field = (name: keyof OrganisationForm) => (value: string) => onChange({ [name]: value });
  return (
    <Form className="space-y-4" onSubmit={onSubmit}>
      <h1 className="text-xl font-semibold">Erzählen Sie uns von Ihrem Pflegedienst</h1>
      <p className="text-sm text-slate-600">Diese Angaben verlassen diesen Rechner nie unverschlüsselt.</p>
      <TextField
        label="Name des Pflegedienstes"
        value={form.orgName}
        onChange={field('orgName')}
        placeholder="Pflegedienst Nord"
        autoFocus
      />
      <TextField label="Ihr Name" value={form.adminName} onChange={field('adminName')} placeholder="Anna Schmidt" />
      <TextField
        label="E-Mail (Login)"
        type="text"
        inputMode="email"
        spellCheck={false}
        value={form.email}
        onChange={field('email')}
        placeholder="anna.schmidt@pflegedienst-nord.de"
        autoComplete="username"
      />
      <TextField
        label="Passwort"
        type="password"
        value={form.password}
        onChange={field('password')}
        placeholder="min. 8 Zeichen"
        autoComplete="new-password"
      />
      <TextField label="Wiederholen" type="password" value={form.repeat} onChange={field('repeat')} autoComplete="new-password" />
      {!valid && (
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
        <Button type="submit" className="w-full" disabled={!valid || busy}>
          {busy ? 'Wird eingerichtet…' : 'Weiter'}
        </Button>
      )}
      <ActionError message={error} />
    </Form>
  );
}
