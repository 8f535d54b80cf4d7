import { useId } from 'react';
import { ActionError, Button, ChangedNotice, CheckedFields, LoadingText, Modal, useFieldChecks } from '../../components';
import { AppointmentDetails } from './AppointmentDetails';
import { AppointmentForm } from './AppointmentForm';
import { canSave } from './calendarRules';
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
  const d = useAppointmentDialog({ id, preselected, onChanged, onClose });
  const checks = useFieldChecks();
  const a = d.shown;
  const loading = id !== null && !a && !d.record.error;
  const heading = id === null ? 'Neuer Termin' : d.editing ? 'Termin bearbeiten' : (a?.titel ?? 'Termin');
  const practiceName = practices.find((p) => p.id === a?.partner_id)?.name ?? 'Arztpraxis';

  return (
    <Modal labelledBy={titleId} onClose={onClose} dismissOnBackdrop={!loading} size="lg">
      <CheckedFields checks={checks} className="space-y-4 p-6">
        <h2 id={titleId} className="text-lg font-semibold text-slate-900">
          {loading ? 'Termin' : heading}
        </h2>
        {loading ? (
          <LoadingText />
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
                onClose={onClose}
              />
            ) : (
              <>
                <AppointmentForm form={d.form} onChange={d.setForm} onAllDay={d.setAllDay} isNew={id === null} practices={practices} />
                <div className="flex justify-end gap-2">
                  <Button variant="ghost" onClick={() => (id === null || !a ? onClose() : d.cancelEdit())}>
                    Abbrechen
                  </Button>
                  <Button disabled={d.busy || d.deleted || !canSave(d.form, id === null)} onClick={() => checks.passes() && d.save()}>
                    {d.busy ? 'Wird gespeichert…' : 'Speichern'}
                  </Button>
                </div>
              </>
            )}
            {/* Below the buttons of either view, where the action was. */}
            <ChangedNotice {...d.changed} />
            <ActionError message={d.error || (a ? null : d.record.error)} />
          </>
        )}
      </CheckedFields>
    </Modal>
  );
}
