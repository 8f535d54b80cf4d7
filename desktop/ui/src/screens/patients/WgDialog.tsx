// "Neue WG anlegen" / "WG bearbeiten": name and address of a living group.
import { useId } from 'react';
import type { WgJson } from '../../api';
import { ActionError, Button, Modal, TextField } from '../../components';
import { useWgDialog } from './useWgDialog';

export function WgDialog({ wg, onClose, onSaved }: { wg: WgJson | null; onClose: () => void; onSaved: () => void }) {
  const titleId = useId();
  const d = useWgDialog(wg, onSaved, onClose);
  const { form, set } = d;

  return (
    <Modal labelledBy={titleId} onClose={onClose} dismissOnBackdrop>
      <form
        className="space-y-4 p-6"
        onSubmit={(e) => {
          e.preventDefault();
          if (d.canSave) d.save();
        }}
      >
        <h2 id={titleId} className="text-lg font-semibold text-slate-900">
          {wg ? 'WG bearbeiten' : 'Neue WG anlegen'}
        </h2>
        <TextField label="Name" value={form.name} onChange={(name) => set({ name })} placeholder="z. B. WG Sonnenhof" required />
        <TextField label="Straße" value={form.strasse} onChange={(strasse) => set({ strasse })} />
        <div className="grid grid-cols-3 gap-3">
          <TextField label="PLZ" value={form.plz} onChange={(plz) => set({ plz })} />
          <div className="col-span-2">
            <TextField label="Ort" value={form.ort} onChange={(ort) => set({ ort })} />
          </div>
        </div>
        <div className="flex justify-end gap-2">
          <Button type="button" variant="secondary" onClick={onClose}>
            Abbrechen
          </Button>
          <Button type="submit" disabled={!d.canSave}>
            {d.saving ? 'Wird gespeichert…' : 'Speichern'}
          </Button>
        </div>
        <ActionError message={d.error} />
      </form>
    </Modal>
  );
}
