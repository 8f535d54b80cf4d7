// "Zugang wiederherstellen" before login: the recovery code shown at set-up
// opens a recovery session when no one can log in any more.
import { ActionError, Button, Form, TextField } from '../../components';
import { AuthCard, LinkButton } from './AuthCard';
import { useRecover } from './useLogin';

export function RecoverScreen({ onSuccess, onBack }: { onSuccess: () => void; onBack: () => void }) {
  const { code, setCode, busy, error, submit } = useRecover(onSuccess);

  return (
    <AuthCard>
      <Form
        className="space-y-4"
        onSubmit={() => {
          if (!busy) submit();
        }}
      >
        <h1 className="text-lg font-semibold">Zugang wiederherstellen</h1>
        <p className="text-sm text-slate-600">
          Geben Sie den bei der Einrichtung angezeigten Wiederherstellungs-Code ein. Danach sollten Sie umgehend ein
          neues Nutzer-Passwort vergeben.
        </p>
        <TextField
          label="Wiederherstellungs-Code"
          value={code}
          onChange={setCode}
          placeholder="xxxx-xxxx-xxxx-…"
          required
          autoFocus
          autoComplete="off"
          spellCheck={false}
        />
        <Button type="submit" className="w-full" disabled={busy}>
          {busy ? 'Wird geprüft…' : 'Entsperren'}
        </Button>
        <ActionError message={error} />
        <div className="text-center">
          <LinkButton onClick={onBack}>Zurück zur Anmeldung</LinkButton>
        </div>
      </Form>
    </AuthCard>
  );
}
