// One request with its fields, documents, status history and trail; the
// receipt of what the practice issued is confirmed here.
import { ArrowLeft } from 'lucide-react';
import { ChangedNotice, ErrorBox, LoadingText, PageHeader, PatientLabel, RouteLink, StatusBadge } from '../../components';
import { formatDate } from '../../lib/format';
import { labelOf, REQUEST_TYPE_LABELS } from '../../lib/labels';
import type { ScreenProps } from '../../lib/router';
import { AuditCard } from './AuditCard';
import { DocumentsCard } from './DocumentsCard';
import { HistoryCard } from './HistoryCard';
import { RequestFieldsCard } from './RequestFieldsCard';
import { useRequestDetail } from './useRequestDetail';

export function RequestDetailScreen({ params }: ScreenProps) {
  const id = params.id;
  const { detail, confirming, failure, notice, confirmReceived, download, downloadError } = useRequestDetail(id);
  const back = (
    <RouteLink to="/anfragen" className="mb-4 inline-flex items-center gap-1 text-sm text-blue-700 underline">
      <ArrowLeft aria-hidden className="h-4 w-4" />
      Zurück zur Liste
    </RouteLink>
  );
  if (failure) return <>{back}<ErrorBox message={failure} /></>;
  if (detail.loading || (!detail.data && !detail.error)) return <>{back}<LoadingText /></>;
  if (!detail.data) return <>{back}<ErrorBox message={detail.error!} onRetry={() => void detail.reload()} /></>;
  const { request, history, attachments, audit } = detail.data;
  if (!request) return <>{back}<ErrorBox message="Anfrage nicht gefunden." /></>;

  return (
    <div className="space-y-4">
      {back}
      <PageHeader
        title={<PatientLabel lastName={request.patient_last_name} firstName={request.patient_first_name} />}
        subtitle={`geb. ${formatDate(request.patient_dob)} · ${labelOf(REQUEST_TYPE_LABELS, request.request_type)}`}
        action={<StatusBadge status={request.status} />}
      />
      <ChangedNotice text={notice} />
      <RequestFieldsCard request={request} />
      <DocumentsCard
        attachments={attachments}
        issued={request.status === 'issued'}
        confirming={confirming}
        onConfirm={confirmReceived}
        onDownload={download}
        downloadError={downloadError}
      />
      <HistoryCard history={history} />
      <AuditCard entries={audit} />
    </div>
  );
}
