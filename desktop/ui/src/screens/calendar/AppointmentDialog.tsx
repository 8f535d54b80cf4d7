// An appointment: its details and decisions, or the form that creates or
// edits it. Entries typed and not saved ask before the dialog drops them.
import { useId, useState } from 'react';
import { ActionError, Button, ChangedNotice, CheckedFields, ErrorBox, LoadingText, Modal, useAskBeforeClosing, useFieldChecks, useMissingHint } from '../../components';
import { AppointmentDetails, AppointmentStatusChip } from './AppointmentDetails';
import { AppointmentForm } from './AppointmentForm';
import { saveMissing } from './appointmentFormRules';
import { useAppointmentDialog } from './useAppointmentDialog';

export function AppointmentDialog({
  id,
  preselected,
  practices,
  onClose,
  onChanged,
}: {
  id: string | null;
  preselected: Date;
  practices: readonly { id: string; name: string }[];
  onClose: () => void;
  onChanged: () => void;
}) {
  const titleId = useId();
  const d = useAppointmentDialog({ id, preselected, practices, onChanged, onClose });
  const checks = useFieldChecks();
  const a = d.shown;
  const loading = id !== null && !a && !d.record.error;
  // A stored appointment that could not be loaded shows no form to fill in.
  const failed = id !== null && !a && d.record.error !== null;
  const heading = id === null ? 'Neuer Termin' : d.editing ? 'Termin bearbeiten' : (a?.titel ?? 'Termin');
  const practiceName = practices.find((p) => p.id === a?.partner_id)?.name ?? 'Arztpraxis';
  // A counter-proposal or a reason typed in the details.
  const [decisionTyped, setDecisionTyped] = useState(false);
  const inForm = !loading && !failed && !(a && !d.editing);
  const leave = useAskBeforeClosing(inForm ? d.typed : decisionTyped, d.close);
  const why = useMissingHint(saveMissing(d.form, id === null));
  const save = () => {
    if (!d.busy && !d.deleted && !d.ended && !why.off) void d.save();
  };

  return (
    <Modal labelledBy={titleId} onClose={leave.close} dismissOnBackdrop={!loading} size="lg">
      <CheckedFields checks={checks} onEnter={inForm ? save : undefined} className="space-y-4 p-6">
        <h2 id={titleId} className="text-lg font-semibold text-slate-900">
          {loading || failed ? 'Termin' : heading}
        </h2>
        {loading ? (
          <LoadingText />
        ) : failed ? (
          <>
            <ErrorBox message={d.record.error!} onRetry={() => void d.record.reload()} />
            <div className="flex justify-end">
              <Button variant="ghost" onClick={leave.close}>
                Schließen
              </Button>
            </div>
          </>
        ) : (
          <>
            {a && !d.editing ? (
              <AppointmentDetails
                a={a}
                practiceName={practiceName}
                busy={d.busy || d.deleted}
                onConfirm={d.confirm}
                onCounter={d.counter}
                onReject={d.reject}
                onEdit={d.edit}
                onRemove={() => d.remove(!!a.partner_id)}
                onClose={leave.close}
                onTyped={setDecisionTyped}
              />
            ) : (
              <>
                {d.current?.partner_id && <AppointmentStatusChip status={d.current.status} />}
                {/* Ended meanwhile: what was typed stays to be copied, and only closing is left. */}
                <AppointmentForm form={d.form} onChange={d.setForm} onAllDay={d.setAllDay} isNew={id === null} practices={practices} locked={d.ended} />
                <div className="flex justify-end gap-2">
                  {d.ended ? (
                    <Button variant="ghost" onClick={d.close}>
                      Schließen
                    </Button>
                  ) : (
                    <>
                      {why.hint}
                      <Button variant="ghost" onClick={() => (id === null || !a ? leave.close() : leave.askThen(d.cancelEdit))}>
                        Abbrechen
                      </Button>
                      <Button disabled={d.busy || d.deleted || why.off} aria-describedby={why.describedBy} onClick={() => checks.passes() && save()}>
                        {d.busy ? 'Wird gespeichert…' : 'Speichern'}
                      </Button>
                    </>
                  )}
                </div>
              </>
            )}
            {/* Below the buttons of either view, where the action was. */}
            <ChangedNotice {...d.changed} />
            <ActionError message={d.error} />
          </>
        )}
        {leave.question}
      </CheckedFields>
    </Modal>
  );
}
