// "Nutzer hinzufügen": an administrator adds a colleague with name, e-mail,
// start password and role.
import { UserPlus } from 'lucide-react';
import { ActionError, Button, Card, Form, SelectField, TextField } from '../../components';
import { ROLE_OPTIONS } from '../../lib/roles';
import { useAddUser } from './useOrganisation';

export function AddUserCard({ onAdded }: { onAdded: () => void }) {
  const d = useAddUser(onAdded);
  return (
    <Card
      title="Nutzer hinzufügen"
      subtitle="Der neue Nutzer erhält Zugriff auf dieselbe verschlüsselte Datenbank — ohne Passwort-Weitergabe."
      actions={<UserPlus aria-hidden className="h-4 w-4 text-slate-400" />}
    >
      <Form onSubmit={d.submit} className="grid grid-cols-1 gap-3 md:grid-cols-2">
        <TextField label="Name" required value={d.name} onChange={d.setName} />
        <TextField label="E-Mail" type="email" required value={d.email} onChange={d.setEmail} />
        <TextField label="Passwort" type="password" required placeholder="mindestens 8 Zeichen" value={d.password} onChange={d.setPassword} />
        <SelectField label="Rolle" value={d.role} onChange={d.setRole} options={ROLE_OPTIONS} />
        <div className="space-y-2 md:col-span-2">
          {d.added !== null && (
            <div role="status" className="rounded-lg border border-emerald-200 bg-emerald-50 px-3 py-2 text-sm text-emerald-800">
              Nutzer „{d.added}“ wurde angelegt.
            </div>
          )}
          <Button type="submit" disabled={d.busy}>
            {d.busy ? 'Wird angelegt…' : 'Nutzer anlegen'}
          </Button>
          <ActionError message={d.error} />
        </div>
      </Form>
    </Card>
  );
}
