// The documents of a collective order, all into one folder the user chooses.
// Each file is named "<Nachname>_<Vorname>_<file_name>", made safe as a whole
// (the practice's file name included) and unique within the folder, beside
// what the folder already holds.
import { attachmentsApi, requestsApi } from '../../api';
import type { RequestListItem } from '../../api/types';
import type { WriteOf } from '../../hooks/useAction';
import { saveFilesToFolder } from '../../lib/files';

export const DOWNLOAD_FAILED = 'Dokumente konnten nicht heruntergeladen werden.';
export const CONFIRM_FAILED = 'Nicht alle Positionen konnten bestätigt werden.';

export function downloadName(request: Pick<RequestListItem, 'patient_last_name' | 'patient_first_name'>, fileName: string): string {
  return `${request.patient_last_name}_${request.patient_first_name}_${fileName}`;
}

export async function downloadBatchDocuments(requests: readonly RequestListItem[]): Promise<number> {
  const files: { name: string; bytes: Uint8Array }[] = [];
  for (const request of requests) {
    if (!(request.attachment_count > 0)) continue;
    for (const attachment of await attachmentsApi.list(request.id)) {
      files.push({
        name: downloadName(request, attachment.file_name),
        bytes: await attachmentsApi.fetchBytes(request.id, attachment.id),
      });
    }
  }
  return saveFilesToFolder(files);
}

// One after the other, each at the version the inbox shows; the first
// refusal stops the rest.
// `write` names each confirmation's write, the same when it is tried again.
export async function confirmIssued(requests: readonly RequestListItem[], write: WriteOf): Promise<void> {
  for (const request of requests) {
    if (request.status === 'issued') await requestsApi.confirmReceived(request.id, write(request.id, request.updated_at));
  }
}
