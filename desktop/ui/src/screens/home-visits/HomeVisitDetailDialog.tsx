// One visit: its facts, the appointment under negotiation, the actions its
// status allows, the history, the files and the way to its conversation. A
// proposed time typed and not sent asks before the dialog closes.
import { useId, useState } from 'react';
import { MessageSquare } from 'lucide-react';
import { ActionError, Button, ChangedNotice, EmptyText, ErrorBox, FileDropField, IsolatedText, LoadingText, Modal, PatientLabel, useAskBeforeClosing } from '../../components';
import { formatDate, formatDateTime } from '../../lib/format';
import { labelOf, VISIT_HISTORY_LABELS } from '../../lib/labels';
import { actionOn, isolated } from '../../lib/textParts';
import { useHomeVisitDetail, type ListedVisit } from './useHomeVisitDetail';
import { VisitActions } from './VisitActions';
import { VisitAppointmentBox } from './VisitAppointmentBox';
import { VisitFacts } from './VisitFacts';
import { visitActions } from './visitRules';
import { VisitStatusBadge } from './VisitStatusBadge';

export function HomeVisitDetailDialog({
  id,
  listed,
  practiceName,
  onClose,
  onChanged,
}: {
  id: string;
  // The visit as the screen's list has it, which its poll keeps fresh.
  listed: ListedVisit | undefined;
  practiceName: (partnerId: string) => string;
  onClose: () => void;
  onChanged: () => void;
}) {
  const titleId = useId();
  const d = useHomeVisitDetail(id, onChanged, practiceName, listed);
  const data = d.detail.data;
  const [proposal, setProposal] = useState('');
  const leave = useAskBeforeClosing(proposal !== '', onClose);

  if (!data) {
    return (
      <Modal labelledBy={titleId} onClose={onClose} dismissOnBackdrop>
        <div className="p-6">
          <h2 id={titleId} className="sr-only">
            Hausbesuch
          </h2>
          {d.detail.error ? <ErrorBox message={d.detail.error} onRetry={() => void d.detail.reload()} /> : <LoadingText />}
        </div>
      </Modal>
    );
  }

  const v = data.hausbesuch;
  const actions = visitActions(v);

  return (
    <Modal labelledBy={titleId} onClose={leave.close} dismissOnBackdrop size="lg">
      <div className="space-y-4 p-6">
        <div className="flex items-start justify-between gap-4">
          <div>
            <h2 id={titleId} className="text-lg font-semibold text-slate-900">
              <PatientLabel lastName={v.patient_last_name} firstName={v.patient_first_name} />
            </h2>
            <p className="text-sm text-slate-500">
              geb. {formatDate(v.patient_dob)} · <bdi>{practiceName(v.partner_id)}</bdi>
            </p>
          </div>
          <VisitStatusBadge status={v.status} />
        </div>
        <VisitFacts visit={v} />
        <VisitAppointmentBox visit={v} />
        {v.status === 'abgelehnt' && v.ablehnungsgrund && (
          <div className="rounded-lg border border-red-200 bg-red-50 px-3 py-2 text-sm text-red-800">Abgelehnt: <bdi>{v.ablehnungsgrund}</bdi></div>
        )}
        {v.status === 'durchgefuehrt' && v.durchfuehrung_notiz && (
          <div className="rounded-lg border border-cyan-200 bg-cyan-50 px-3 py-2 text-sm text-cyan-900">
            <div className="font-medium">Notiz der Praxis</div>
            {v.durchfuehrung_notiz}
          </div>
        )}
        <ChangedNotice {...d.changed} />
        <VisitActions actions={actions} busy={d.busy} onRun={d.run} proposal={proposal} onProposal={setProposal} onPropose={d.propose} />
        <section>
          <h3 className="text-sm font-semibold text-slate-900">Terminverlauf</h3>
          <ol className="mt-1 space-y-1 text-sm">
            {data.verlauf.map((h, i) => (
              <li key={i}>
                <IsolatedText className="block text-slate-800" parts={[labelOf(VISIT_HISTORY_LABELS, h.aktion), ...(h.detail ? [' — ', isolated(h.detail)] : [])]} />
                <div className="text-xs text-slate-500">
                  {formatDateTime(h.erstellt_am)} · <bdi>{h.akteur}</bdi>
                </div>
              </li>
            ))}
          </ol>
        </section>
        <section>
          <h3 className="text-sm font-semibold text-slate-900">Anhänge</h3>
          {data.documents.length === 0 ? (
            <EmptyText>Keine Anhänge.</EmptyText>
          ) : (
            <ul className="mt-1 space-y-1 text-sm">
              {data.documents.map((doc) => (
                <li key={doc.id} className="flex items-center justify-between gap-2">
                  <span>{doc.file_name}</span>
                  <button
                    type="button"
                    aria-label={actionOn('Herunterladen', doc.file_name)}
                    className="text-blue-700 hover:underline"
                    onClick={() => d.download(doc.id, doc.file_name)}
                  >
                    Herunterladen
                  </button>
                </li>
              ))}
            </ul>
          )}
          <FileDropField compact busy={d.uploading} onFiles={([file]) => d.upload(file)} />
        </section>
        <div className="flex items-center justify-between gap-2 border-t border-slate-100 pt-4">
          <Button variant="secondary" disabled={d.opening} onClick={d.openThread}>
            <MessageSquare aria-hidden className="h-4 w-4" />
            {d.opening ? 'Wird geöffnet…' : 'Nachricht öffnen'}
          </Button>
          <div className="flex gap-2">
            {actions.includes('fertig') && (
              <Button disabled={d.busy} onClick={() => d.run('fertig')}>
                Fertig
              </Button>
            )}
            <Button variant="ghost" onClick={leave.close}>
              Schließen
            </Button>
          </div>
        </div>
        {/* At the foot, so no button moves when it appears. */}
        <ActionError message={d.actionError || d.detail.error} />
        {leave.question}
      </div>
    </Modal>
  );
}
