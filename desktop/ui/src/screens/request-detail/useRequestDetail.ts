// One request with its history, documents and audit trail, on opening and
// then every 3 s (silently), and the confirmation of receipt.
import { useState } from 'react';
import { attachmentsApi, auditApi, errorText, requestsApi } from '../../api';
import type { AttachmentJson, AuditEntry, RequestRow, StatusHistoryJson } from '../../api/types';
import { useResource } from '../../hooks/useResource';

export const DETAIL_POLL_MS = 3000;
export const DETAIL_LOAD_FAILED = 'Anfrage konnte nicht geladen werden.';
export const CONFIRM_FAILED = 'Bestätigung fehlgeschlagen.';

export interface RequestDetail {
  request: RequestRow | null;
  history: StatusHistoryJson[];
  attachments: AttachmentJson[];
  audit: AuditEntry[];
}

export function useRequestDetail(id: string) {
  const detail = useResource<RequestDetail>(
    async () => {
      const [request, history, attachments, audit] = await Promise.all([
        requestsApi.get(id),
        requestsApi.history(id),
        attachmentsApi.list(id),
        auditApi.list(200, id),
      ]);
      return { request: request ?? null, history, attachments, audit };
    },
    [id],
    { pollMs: DETAIL_POLL_MS, fallback: DETAIL_LOAD_FAILED, fixedError: true },
  );
  const [confirming, setConfirming] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  async function confirmReceived() {
    setConfirming(true);
    try {
      await requestsApi.confirmReceived(id);
      setConfirming(false);
      await detail.reload();
    } catch (e) {
      setConfirming(false);
      setFailure(errorText(e, CONFIRM_FAILED));
    }
  }

  // A download that fails or is cancelled leaves the page as it was.
  const download = (a: AttachmentJson) => void attachmentsApi.download(id, a.id, a.file_name).catch(() => undefined);

  return { detail, confirming, failure, confirmReceived, download };
}
