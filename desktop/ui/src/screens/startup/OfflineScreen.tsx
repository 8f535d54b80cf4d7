// Shown when the organisation's server does not answer: another address to
// try, and the import of the server's certificate on a new workstation.
import { useState } from 'react';
import { ActionError, Button, ErrorBox, Form, TextField } from '../../components';
import { getServerUrl, setServerUrl } from '../../lib/session';
import { AuthCard } from '../auth/AuthCard';
import { useCertificateImport } from '../auth/useCertificateImport';

export function OfflineScreen({ onRetry }: { onRetry: () => void }) {
  const [address, setAddress] = useState(getServerUrl);
  const certificate = useCertificateImport(
    'Zertifikat wurde als vertrauenswürdig eingetragen. Jetzt "Erneut versuchen" klicken.',
  );

  return (
    <AuthCard>
      <Form
        className="space-y-4"
        onSubmit={() => {
          if (address.trim()) setServerUrl(address.trim());
          onRetry();
        }}
      >
        <h1 className="text-lg font-semibold">Server nicht erreichbar</h1>
        <p className="text-sm text-slate-600">
          Der Organisations-Server auf dem Haupt-PC antwortet nicht. Prüfen Sie, ob er läuft und im Netzwerk erreichbar
          ist — oder tragen Sie die Adresse des Haupt-PCs ein.
        </p>
        <ErrorBox message="Keine Verbindung zum Server." />
        <TextField
          label="Server-Adresse (Haupt-PC)"
          value={address}
          onChange={setAddress}
          placeholder="https://192.168.1.20:8091/api"
        />
        <Button type="submit" className="w-full">
          Erneut versuchen
        </Button>
      </Form>
      <div className="mt-6 space-y-3 border-t border-slate-100 pt-4">
        <p className="text-xs text-slate-500">
          Neu hier? Auf dem Haupt-PC unter „Organisation" ein Zertifikat exportiert? Dann hier importieren, statt es
          manuell im Terminal einzutragen.
        </p>
        <Button variant="secondary" className="w-full" disabled={certificate.busy} onClick={certificate.run}>
          {certificate.busy ? 'Wird eingetragen…' : 'Zertifikat importieren'}
        </Button>
        {certificate.message && <p className="text-sm text-emerald-700">{certificate.message}</p>}
        <ActionError message={certificate.error} />
      </div>
    </AuthCard>
  );
}
