// "Neue WG anlegen" / "WG bearbeiten": name and address of a living group.
// Entries typed ask before the dialog closes without saving them.
import { useId } from 'react';
import type { WgJson } from '../../api';
import { ActionError, Button, ChangedNotice, Form, Modal, TextField, useAskBeforeClosing, useMissingHint } from '../../components';
import { useWgDialog, WG_NAME_MISSING } from './useWgDialog';

export function WgDialog({
  wg,
  latest,
  onClose,
  onSaved,
}: {
  wg: WgJson | null;
  latest: WgJson | null | undefined;
  onClose: () => void;
  onSaved: () => void;
}) {
  const titleId = useId();
  const d = useWgDialog(wg, latest, onSaved, onClose);
  const { form, set } = d;
  const leave = useAskBeforeClosing(d.typed, onClose);
  const why = useMissingHint(d.missing);

  return (
    <Modal labelledBy={titleId} onClose={leave.close} dismissOnBackdrop>
      <Form
        className="space-y-4 p-6"
        onSubmit={() => {
          if (d.canSave) d.save();
        }}
      >
        <h2 id={titleId} className="text-lg font-semibold text-slate-900">
          {wg ? 'WG bearbeiten' : 'Neue WG anlegen'}
        </h2>
        <TextField label="Name" value={form.name} onChange={(name) => set({ name })} placeholder="z. B. WG Sonnenhof" required={WG_NAME_MISSING} />
        <TextField label="Straße" value={form.strasse} onChange={(strasse) => set({ strasse })} />
        <div className="grid grid-cols-3 gap-3">
          <TextField label="PLZ" value={form.plz} onChange={(plz) => set({ plz })} />
          <div className="col-span-2">
            <TextField label="Ort" value={form.ort} onChange={(ort) => set({ ort })} />
          </div>
        </div>
        <ChangedNotice {...d.changed} />
        <div className="flex justify-end gap-2">
          {why.hint}
          <Button type="button" variant="secondary" onClick={leave.close}>
            Abbrechen
          </Button>
          <Button type="submit" disabled={!d.canSave} aria-describedby={why.describedBy}>
            {d.saving ? 'Wird gespeichert…' : 'Speichern'}
          </Button>
        </div>
        <ActionError message={d.error} />
        {leave.question}
      </Form>
    </Modal>
  );
}
