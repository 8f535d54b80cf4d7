// A collective order's two actions on all its requests at once: its documents
// saved into one folder, and the receipt of every issued request confirmed.
// `running` names the one under way; the list is loaded again after a
// confirmation, whether or not every request went through. A download the
// desktop program refused (the folder, the disk) says why in its words.
import type { RequestListItem } from '../../api/types';
import { useAction } from '../../hooks/useAction';
import { refusalText } from '../../lib/shell';
import { CONFIRM_FAILED, DOWNLOAD_FAILED, confirmIssued, downloadBatchDocuments } from './batchDownload';

export function useBatchActions(requests: readonly RequestListItem[], onChanged: () => void) {
  const action = useAction<'download' | 'confirm'>((work) => (work === 'confirm' ? 'Empfang bestätigt.' : null));
  const issued = requests.filter((r) => r.status === 'issued');
  return {
    issued,
    running: action.running,
    error: action.error,
    download: () => action.run(() => downloadBatchDocuments(requests), (e) => refusalText(e, DOWNLOAD_FAILED), 'download'),
    confirmAll: async () => {
      await action.run((write) => confirmIssued(issued, write), () => CONFIRM_FAILED, 'confirm');
      onChanged();
    },
  };
}
