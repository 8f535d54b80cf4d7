// The practice's result documents with a failed download's reason below
// them, and the confirmation of receipt of an issued request.
import { Download } from 'lucide-react';
import type { AttachmentJson } from '../../api/types';
import { ActionError, Button, Card } from '../../components';
import { formatDateTime } from '../../lib/format';

export function DocumentsCard({
  attachments,
  issued,
  confirming,
  onConfirm,
  onDownload,
  downloadError,
}: {
  attachments: AttachmentJson[];
  issued: boolean;
  confirming: boolean;
  onConfirm: () => void;
  onDownload: (attachment: AttachmentJson) => void;
  downloadError: string | null;
}) {
  if (attachments.length === 0) return null;
  return (
    <Card title="Ergebnis-Dokument">
      <ul className="space-y-2">
        {attachments.map((a) => (
          <li key={a.id} className="flex items-center justify-between gap-3 rounded-lg border border-slate-200 px-3 py-2">
            <div className="min-w-0">
              <div className="truncate text-sm font-medium text-slate-900">{a.file_name}</div>
              <div className="text-xs text-slate-500">
                {Math.round(a.size_bytes / 1024)} KB · {formatDateTime(a.uploaded_at)}
              </div>
            </div>
            <Button
              variant="secondary"
              className="px-3 py-1 text-sm"
              of={a.file_name}
              onClick={() => onDownload(a)}
            >
              <Download aria-hidden className="h-4 w-4" />
              Herunterladen
            </Button>
          </li>
        ))}
      </ul>
      <ActionError message={downloadError} className="mt-2" />
      {issued && (
        <Button className="mt-4" disabled={confirming} onClick={onConfirm}>
          {confirming ? 'Wird bestätigt…' : 'Erhalten / abgeholt bestätigen'}
        </Button>
      )}
    </Card>
  );
}
