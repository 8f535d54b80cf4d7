// "Neue Nachricht": a general conversation with one practice.
import { useId } from 'react';
import { ActionError, Button, Modal, SelectField, TextAreaField, TextField } from '../../components';
import { nameOptions } from '../../lib/collate';
import { useNewThread } from './useCommunication';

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

  return (
    <Modal labelledBy={titleId} onClose={onClose} dismissOnBackdrop>
      <div className="space-y-4 p-6">
        <h2 id={titleId} className="text-lg font-semibold text-slate-900">
          Neue Nachricht
        </h2>
        <SelectField
          label="Arztpraxis"
          value={d.partnerId}
          onChange={d.setPartnerId}
          options={nameOptions(practices)}
          empty="– auswählen –"
        />
        <TextField label="Betreff" value={d.titel} onChange={d.setTitel} placeholder={'z. B. "Versichertenkarten"'} />
        <TextAreaField label="Nachricht" rows={4} value={d.text} onChange={d.setText} />
        <div className="flex justify-end gap-2">
          <Button variant="ghost" onClick={onClose}>
            Abbrechen
          </Button>
          <Button disabled={!d.canSend} onClick={d.send}>
            {d.sending ? 'Wird gesendet…' : 'Senden'}
          </Button>
        </div>
        <ActionError message={d.error} />
      </div>
    </Modal>
  );
}
