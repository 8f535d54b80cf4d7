// The settings card of a session opened with the recovery code: choose the
// account, give it a new password or switch its two-factor codes off, then
// log in with that account.
import { KeyRound } from 'lucide-react';
import { ActionError, Button, Card, ErrorBox, Form, LoadingText, SelectField, TextField } from '../../components';
import { passwordCheck } from '../../lib/validation';
import { accountLabel } from './settingsRules';
import { REPEAT_TEXT, useAccountRecovery } from './useAccountRecovery';

export function AccountRecoveryCard() {
  const d = useAccountRecovery();
  const list = d.users.data;
  return (
    <Card
      title="Zugang wiederherstellen"
      subtitle="Sie sind mit dem Wiederherstellungs-Code angemeldet, nicht mit einem Konto. Vergeben Sie hier dem Konto, dessen Passwort verloren ist, ein neues Passwort, und schalten Sie Zwei-Faktor-Codes aus, deren Gerät verloren ist. Danach melden Sie sich ab und mit dem Konto wieder an."
      actions={<KeyRound aria-hidden className="h-4 w-4 text-slate-400" />}
    >
      {!list ? (
        d.users.error ? <ErrorBox message={d.users.error} /> : <LoadingText label="Wird geladen…" />
      ) : !d.account ? (
        <p className="text-sm text-slate-500">Noch kein Konto angelegt.</p>
      ) : (
        <Form onSubmit={d.savePassword} className="space-y-3 text-sm" data-testid="account-recovery">
          <SelectField label="Konto" value={d.account.email} onChange={d.choose} options={list.map((u) => ({ value: u.email, label: accountLabel(u) }))} />
          {d.account.totp_enabled && (
            <div className="flex flex-wrap items-center justify-between gap-2 rounded-lg border border-slate-200 bg-slate-50 px-3 py-2">
              <span className="text-slate-700">Für dieses Konto sind Zwei-Faktor-Codes aktiv.</span>
              <Button variant="secondary" disabled={d.busy} onClick={d.disableCodes}>
                Zwei-Faktor-Codes ausschalten
              </Button>
            </div>
          )}
          <div className="grid grid-cols-1 gap-3 md:grid-cols-2">
            <TextField
              label="Neues Passwort"
              type="password"
              required
              check={passwordCheck}
              placeholder="mindestens 8 Zeichen"
              autoComplete="new-password"
              value={d.password}
              onChange={d.setPassword}
            />
            <TextField
              label="Neues Passwort wiederholen"
              type="password"
              required
              check={(v) => (v === d.password ? null : REPEAT_TEXT)}
              autoComplete="new-password"
              value={d.repeat}
              onChange={d.setRepeat}
            />
          </div>
          <Button type="submit" disabled={d.busy}>
            {d.busy ? 'Wird gespeichert…' : 'Passwort speichern'}
          </Button>
          {d.done && (
            <div role="status" className="rounded-lg border border-emerald-200 bg-emerald-50 px-3 py-2 text-emerald-800">
              {d.done.what === 'password' ? 'Das Konto „' : 'Die Zwei-Faktor-Codes des Kontos „'}
              <bdi>{d.done.name}</bdi>
              {d.done.what === 'password'
                ? '“ hat ein neues Passwort. Melden Sie sich jetzt ab und mit diesem Konto und dem neuen Passwort wieder an.'
                : '“ sind ausgeschaltet; die Anmeldung fragt nur noch nach dem Passwort.'}
            </div>
          )}
          <ActionError message={d.error} />
        </Form>
      )}
    </Card>
  );
}
