// "Neue Nachricht": a general conversation with one practice.
import { useId, useState } from 'react';
import { kommunikationApi } from '../../api';
import { errorText } from '../../api/client';
import { ActionError, Button, Modal, SelectField, TextAreaField, TextField } from '../../components';
import { nameOptions } from '../../lib/collate';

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
  const [partnerId, setPartnerId] = useState(practices.length === 1 ? practices[0].id : '');
  const [titel, setTitel] = useState('');
  const [text, setText] = useState('');
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const canSend = !sending && !!partnerId && !!titel.trim() && !!text.trim();

  async function send() {
    setSending(true);
    setError(null);
    try {
      const thread = await kommunikationApi.allgemeinenThreadStarten(partnerId, titel.trim(), text.trim());
      onStarted(thread.id);
    } catch (e) {
      setError(errorText(e, 'Nachricht konnte nicht gesendet werden.'));
      setSending(false);
    }
  }

  return (
    <Modal labelledBy={titleId} onClose={onClose} dismissOnBackdrop>
      <div className="space-y-4 p-6">
        <h2 id={titleId} className="text-lg font-semibold text-slate-900">
          Neue Nachricht
        </h2>
        <SelectField
          label="Arztpraxis"
          value={partnerId}
          onChange={setPartnerId}
          options={nameOptions(practices)}
          empty="– auswählen –"
        />
        <TextField label="Betreff" value={titel} onChange={setTitel} placeholder={'z. B. "Versichertenkarten"'} />
        <TextAreaField label="Nachricht" rows={4} value={text} onChange={setText} />
        <div className="flex justify-end gap-2">
          <Button variant="ghost" onClick={onClose}>
            Abbrechen
          </Button>
          <Button disabled={!canSend} onClick={send}>
            {sending ? 'Wird gesendet…' : 'Senden'}
          </Button>
        </div>
        <ActionError message={error} />
      </div>
    </Modal>
  );
}
