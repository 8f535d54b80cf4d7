import { useState } from 'react';
import { certificateApi } from '../../api/certificate';

// The certificate import shared by the offline and the login screen; only the
// success text differs.
export function useCertificateImport(successText: string) {
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  async function run() {
    setBusy(true);
    setMessage(null);
    setError(null);
    try {
      if (await certificateApi.importUndVertrauen()) setMessage(successText);
    } catch (e) {
      setError(typeof e === 'string' ? e : 'Zertifikat konnte nicht eingetragen werden.');
    } finally {
      setBusy(false);
    }
  }

  return { busy, message, error, run };
}
