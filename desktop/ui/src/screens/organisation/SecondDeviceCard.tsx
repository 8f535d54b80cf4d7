// "Zweites Gerät koppeln": this PC's address in the local network and the
// export of its certificate, for a second workstation to connect.
import { Network } from 'lucide-react';
import { ActionError, Button, Card } from '../../components';
import { useSecondDevice } from './useOrganisation';

export function SecondDeviceCard() {
  const { info, exporting, error, exportCert } = useSecondDevice();
  return (
    <Card
      title="Zweites Gerät koppeln"
      subtitle="Damit ein weiterer Arbeitsplatz sich mit diesem Haupt-PC verbinden kann."
      actions={<Network aria-hidden className="h-4 w-4 text-slate-400" />}
    >
      <div className="space-y-3 text-sm">
        <div>
          <div className="font-medium text-slate-700">Adresse dieses Haupt-PCs</div>
          {!info ? (
            <div className="text-slate-400">Wird ermittelt…</div>
          ) : info.lan_url ? (
            <code className="font-mono text-slate-900">{info.lan_url}</code>
          ) : (
            <div className="text-slate-600">Keine LAN-Adresse gefunden — ist dieser PC mit dem Netzwerk verbunden?</div>
          )}
        </div>
        <p className="text-slate-600">
          Diese Adresse auf dem zweiten Gerät im Offline-Bildschirm eintragen. Danach hier das Zertifikat exportieren und auf
          dem zweiten Gerät über „Zertifikat importieren“ einlesen — ersetzt den bisherigen manuellen Terminal-Befehl.
        </p>
        <Button variant="secondary" disabled={exporting} onClick={exportCert}>
          {exporting ? 'Wird exportiert…' : 'Zertifikat exportieren'}
        </Button>
        <ActionError message={error} />
      </div>
    </Card>
  );
}
