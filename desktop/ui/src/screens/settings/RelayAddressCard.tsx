// The relay's address in use and where it comes from; an administrator sets
// one by hand or goes back to the one found automatically.
import { Radio } from 'lucide-react';
import { ActionError, Button, Card, Form, LoadingText, TextField } from '../../components';
import { relayAddressCheck } from './settingsRules';
import { useRelayAddress } from './useRelayAddress';

export function RelayAddressCard({ isAdmin }: { isAdmin: boolean }) {
  const d = useRelayAddress();
  const current = d.current;

  return (
    <Card
      title="Server-Verbindung"
      subtitle="Die Adresse des zentralen Relays für den Nachrichtenaustausch mit Partnern wird normalerweise automatisch erkannt. Hier lässt sie sich überschreiben, falls sich der Relay-Standort mal ändert."
      actions={<Radio aria-hidden className="h-4 w-4 text-slate-400" />}
    >
      {!current ? (
        <LoadingText label="Wird geladen…" />
      ) : (
        <div className="space-y-3 text-sm" data-testid="relay-address">
          <dl className="grid grid-cols-[10rem_1fr] gap-y-1">
            <dt className="text-slate-500">Aktuelle Adresse</dt>
            <dd className="break-all">
              {current.url ? <code className="font-mono text-slate-900">{current.url}</code> : '— kein Relay konfiguriert —'}
            </dd>
            <dt className="text-slate-500">Quelle</dt>
            <dd className="text-slate-900">{current.is_override ? 'Manuell eingestellt' : 'Automatisch erkannt'}</dd>
          </dl>
          {!isAdmin ? (
            <p className="text-slate-500">Nur Administratoren können die Server-Verbindung ändern.</p>
          ) : (
            // The field's check refuses what is no http(s) address before
            // anything is sent; the typed text stays for mending.
            <Form className="space-y-3" onSubmit={d.save}>
              <TextField
                label="Manuelle Adresse (leer lassen für automatisch)"
                placeholder="https://relay.example.de"
                value={d.field}
                onChange={d.setField}
                check={relayAddressCheck}
              />
              {d.done && (
                <div role="status" className="rounded-lg border border-emerald-200 bg-emerald-50 px-3 py-2 text-emerald-800">
                  {d.done}
                </div>
              )}
              <div className="flex gap-2">
                <Button type="submit" disabled={d.busy}>
                  {d.busy ? 'Wird gespeichert…' : 'Speichern'}
                </Button>
                {current.is_override && (
                  <Button
                    variant="ghost"
                    disabled={d.busy}
                    onClick={d.reset}
                  >
                    Zurücksetzen auf automatisch
                  </Button>
                )}
              </div>
              <ActionError message={d.error} />
            </Form>
          )}
        </div>
      )}
    </Card>
  );
}
