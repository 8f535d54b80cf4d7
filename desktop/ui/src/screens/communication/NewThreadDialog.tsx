// "Neue Nachricht": a general conversation with one practice. Typed, it asks
// before it closes without sending.
import { useId } from 'react';
import {
  ActionError,
  Button,
  CheckedFields,
  Modal,
  SelectField,
  TextAreaField,
  TextField,
  useAskBeforeClosing,
  useFieldChecks,
  useMissingHint,
} from '../../components';
import { nameOptions } from '../../lib/collate';
import { PRACTICE_MISSING, SUBJECT_MISSING, TEXT_MISSING, useNewThread } from './useCommunication';

export function NewThreadDialog({
  practices,
  onClose,
  onStarted,
}: {
  practices: readonly { id: string; name: string }[];
  onClose: () => void;
  onStarted: (threadId: string) => void;
}) {
  const titleId = useId();
  const d = useNewThread(practices, onStarted);
  const leave = useAskBeforeClosing(d.changed, onClose);
  const checks = useFieldChecks();
  const why = useMissingHint(d.missing);

  return (
    <Modal labelledBy={titleId} onClose={leave.close} dismissOnBackdrop>
      <CheckedFields checks={checks} onEnter={() => d.canSend && d.send()} className="space-y-4 p-6">
        <h2 id={titleId} className="text-lg font-semibold text-slate-900">
          Neue Nachricht
        </h2>
        <SelectField
          label="Arztpraxis"
          value={d.partnerId}
          onChange={d.setPartnerId}
          options={nameOptions(practices)}
          empty="– auswählen –"
          required={PRACTICE_MISSING}
        />
        <TextField
          label="Betreff"
          value={d.titel}
          onChange={d.setTitel}
          placeholder={'z. B. "Versichertenkarten"'}
          required={SUBJECT_MISSING}
        />
        <TextAreaField label="Nachricht" rows={4} value={d.text} onChange={d.setText} required={TEXT_MISSING} />
        <div className="flex justify-end gap-2">
          {why.hint}
          <Button variant="ghost" onClick={leave.close}>
            Abbrechen
          </Button>
          <Button disabled={!d.canSend} aria-describedby={why.describedBy} onClick={() => checks.passes() && d.send()}>
            {d.sending ? 'Wird gesendet…' : 'Senden'}
          </Button>
        </div>
        <ActionError message={d.error} />
        {leave.question}
      </CheckedFields>
    </Modal>
  );
}
