// One request with its history, documents and audit trail, on opening and
// then every 3 s (silently), and the confirmation of receipt, sent with the
// version of the request shown (hooks/useVersionedAction). A newer state that
// the page did not make itself (the practice decided) is said in `notice`,
// and so is a confirmation refused because the request changed meanwhile,
// after which the request is loaded as it is now.
import { attachmentsApi, auditApi, partnerList, requestsApi } from '../../api';
import type { AttachmentJson, AuditEntry, RequestRow, StatusHistoryJson } from '../../api/types';
import { useColleagues } from '../../hooks/useColleagues';
import { useDownload } from '../../hooks/useDownload';
import { useResource } from '../../hooks/useResource';
import { useVersionedAction } from '../../hooks/useVersionedAction';
import { labelOf, REQUEST_STATUS_LABELS } from '../../lib/labels';
import { changerOfActor, changerText, practiceNameOf } from '../../lib/people';
import { changedText } from '../../lib/versions';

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
  const request = detail.data?.request ?? undefined;
  const colleagues = useColleagues();
  const partners = useResource(() => partnerList.all(), []);
  // Who set the status, when the history's newest change is to it.
  const act = useVersionedAction({
    said: 'Empfang bestätigt.',
    version: request?.updated_at,
    describe: () => {
      const { request: r, history } = detail.data!;
      const last = history.at(-1);
      const by = last?.new_status === r!.status ? changerOfActor(last.changed_by, colleagues, practiceNameOf(partners.data ?? [], r!.partner_id)) : null;
      return changedText(r!.updated_at, { by: by ? changerText(by) : null, now: labelOf(REQUEST_STATUS_LABELS, r!.status) });
    },
  });

  async function confirmReceived() {
    if (await act.run((write) => requestsApi.confirmReceived(id, write), CONFIRM_FAILED)) await detail.reload();
    else void detail.refresh();
  }

  const saving = useDownload();
  const download = (a: AttachmentJson) => void saving.download(a.id, a.file_name, () => attachmentsApi.download(id, a.id, a.file_name));

  return { detail, confirming: act.busy, failure: act.error, notice: act.changed.text, confirmReceived, download, downloadError: saving.error };
}
