import { useEffect, useState } from 'react';
import { Radio } from 'lucide-react';
import { errorText, relaySettingsApi } from '../../api';
import type { RelaySettingsResponse } from '../../api/types';
import { ActionError, Button, Card, Form, LoadingText, TextField } from '../../components';
import { useResource } from '../../hooks/useResource';
import { relayAddressCheck } from './settingsRules';

const NONE: RelaySettingsResponse = { url: null, is_override: false };

export function RelayAddressCard({ isAdmin }: { isAdmin: boolean }) {
  const setting = useResource(() => relaySettingsApi.get().catch(() => NONE), []);
  const [field, setField] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState<string | null>(null);
  const current = setting.data;
  useEffect(() => {
    setField(current?.url ?? '');
  }, [current]);

  const store = async (url: string | null, success: string, fallback: string) => {
    setBusy(true);
    setError(null);
    setDone(null);
    try {
      await relaySettingsApi.set(url);
      await setting.refresh();
      setDone(success);
    } catch (e) {
      setError(errorText(e, fallback));
    } finally {
      setBusy(false);
    }
  };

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
            <Form className="space-y-3" onSubmit={() => store(field.trim() || null, 'Gespeichert.', 'Speichern fehlgeschlagen.')}>
              <TextField
                label="Manuelle Adresse (leer lassen für automatisch)"
                placeholder="https://relay.example.de"
                value={field}
                onChange={(text) => {
                  // What was said of the last save no longer fits the new text.
                  setField(text);
                  setDone(null);
                }}
                check={relayAddressCheck}
              />
              {done && (
                <div role="status" className="rounded-lg border border-emerald-200 bg-emerald-50 px-3 py-2 text-emerald-800">
                  {done}
                </div>
              )}
              <div className="flex gap-2">
                <Button type="submit" disabled={busy}>
                  {busy ? 'Wird gespeichert…' : 'Speichern'}
                </Button>
                {current.is_override && (
                  <Button
                    variant="ghost"
                    disabled={busy}
                    onClick={() => store(null, 'Auf automatische Erkennung zurückgesetzt.', 'Zurücksetzen fehlgeschlagen.')}
                  >
                    Zurücksetzen auf automatisch
                  </Button>
                )}
              </div>
              <ActionError message={error} />
            </Form>
          )}
        </div>
      )}
    </Card>
  );
}
