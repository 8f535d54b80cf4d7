// A stored file the person saves (its bytes from the server, then the save
// dialog and the write): whether a download runs, and why the last one
// failed, naming the file. A cancelled save dialog is no failure.
import { errorText } from '../api/client';
import { useAction } from './useAction';

export const DOWNLOAD_FAILED = 'Datei konnte nicht heruntergeladen werden.';

// The server's own text, or the window's refusal to write as it came (a
// German text), else that the file could not be downloaded.
export function downloadFailure(error: unknown): string {
  return errorText(error, DOWNLOAD_FAILED);
}

export function useDownload() {
  const action = useAction();
  const download = (key: string, fileName: string, call: () => Promise<unknown>) =>
    action.run(call, (e) => `${fileName}: ${downloadFailure(e)}`, key);
  return { busy: action.busy, error: action.error, download };
}
