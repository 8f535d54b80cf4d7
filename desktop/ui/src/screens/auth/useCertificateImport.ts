// The certificate import shared by the offline and the login screen; only the
// success text differs.
import { useState } from 'react';
import { certificateApi } from '../../api/certificate';
import { useAction } from '../../hooks/useAction';
import { refusalText } from '../../lib/shell';

export function useCertificateImport(successText: string) {
  const [message, setMessage] = useState<string | null>(null);
  const action = useAction();

  const run = () => {
    setMessage(null);
    return action.run(
      async () => {
        if (await certificateApi.importUndVertrauen()) setMessage(successText);
      },
      (e) => refusalText(e, 'Zertifikat konnte nicht eingetragen werden.'),
    );
  };

  return { busy: action.busy, message, error: action.error, run };
}
