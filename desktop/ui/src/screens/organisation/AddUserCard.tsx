import { useState } from 'react';
import { UserPlus } from 'lucide-react';
import { authApi, errorText } from '../../api';
import { ActionError, Button, Card, Form, SelectField, TextField } from '../../components';
import { ROLE_OPTIONS } from '../../lib/roles';
import { MIN_PASSWORD } from '../../lib/validation';

export function AddUserCard({ onAdded }: { onAdded: () => void }) {
  const [name, setName] = useState('');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [role, setRole] = useState('pflegefachkraft');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [added, setAdded] = useState<string | null>(null);
  const submit = async () => {
    setError(null);
    setAdded(null);
    if (password.length < MIN_PASSWORD) {
      setError('Das Passwort muss mindestens 8 Zeichen haben.');
      return;
    }
    setBusy(true);
    try {
      await authApi.addUser(email.trim().toLowerCase(), name.trim(), role, password);
      setAdded(name);
      setName('');
      setEmail('');
      setPassword('');
      onAdded();
    } catch (e) {
      setError(errorText(e, 'Nutzer konnte nicht angelegt werden.'));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Card
      title="Nutzer hinzufügen"
      subtitle="Der neue Nutzer erhält Zugriff auf dieselbe verschlüsselte Datenbank — ohne Passwort-Weitergabe."
      actions={<UserPlus aria-hidden className="h-4 w-4 text-slate-400" />}
    >
      <Form onSubmit={submit} className="grid grid-cols-1 gap-3 md:grid-cols-2">
        <TextField label="Name" required value={name} onChange={setName} />
        <TextField label="E-Mail" type="email" required value={email} onChange={setEmail} />
        <TextField label="Passwort" type="password" required placeholder="mindestens 8 Zeichen" value={password} onChange={setPassword} />
        <SelectField label="Rolle" value={role} onChange={setRole} options={ROLE_OPTIONS} />
        <div className="space-y-2 md:col-span-2">
          {added !== null && (
            <div role="status" className="rounded-lg border border-emerald-200 bg-emerald-50 px-3 py-2 text-sm text-emerald-800">
              Nutzer „{added}“ wurde angelegt.
            </div>
          )}
          <Button type="submit" disabled={busy}>
            {busy ? 'Wird angelegt…' : 'Nutzer anlegen'}
          </Button>
          <ActionError message={error} />
        </div>
      </Form>
    </Card>
  );
}
