// Trusting the main PC's certificate on this one: the file chosen in the
// desktop program's dialog, handed to it to trust.
import { shell } from '../lib/shell';

export const certificateApi = {
  // True once the desktop program has trusted the chosen file; false when the
  // user chose nothing. A refusal rejects with the program's German text.
  async importUndVertrauen(): Promise<boolean> {
    const file = await shell.dialogOpen({
      title: 'TLS-Zertifikat des Haupt-PCs auswählen',
      filters: [{ name: 'Zertifikat', extensions: ['pem', 'crt', 'cer'] }],
    });
    if (!file) return false;
    await shell.trustImportedCertificate(file.path);
    return true;
  },
};
