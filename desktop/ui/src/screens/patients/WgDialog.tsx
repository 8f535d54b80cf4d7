// "Neue WG anlegen" / "WG bearbeiten": name and address of a living group.
import { useId, useState } from 'react';
import { wgApi, type WgJson } from '../../api';
import { errorText } from '../../api/client';
import { ActionError, Button, Modal, TextField } from '../../components';
import type { UpsertWgRequest } from '../../api/types';

const SAVE_FAILED = 'WG konnte nicht gespeichert werden.';

export function wgBody(wg: WgJson | null, form: { name: string; strasse: string; plz: string; ort: string }): UpsertWgRequest {
  const body: UpsertWgRequest = { name: form.name.trim() };
  if (wg) body.remote_ref = wg.remote_ref;
  for (const key of ['strasse', 'plz', 'ort'] as const) {
    const value = form[key].trim();
    if (value) body[key] = value;
  }
  return body;
}

export function WgDialog({ wg, onClose, onSaved }: { wg: WgJson | null; onClose: () => void; onSaved: () => void }) {
  const titleId = useId();
  const [form, setForm] = useState({ name: wg?.name ?? '', strasse: wg?.strasse ?? '', plz: wg?.plz ?? '', ort: wg?.ort ?? '' });
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const set = (patch: Partial<typeof form>) => setForm((f) => ({ ...f, ...patch }));
  const canSave = !saving && !!form.name.trim();

  async function save() {
    setSaving(true);
    setError(null);
    try {
      await wgApi.upsert(wgBody(wg, form));
      onSaved();
      onClose();
    } catch (e) {
      setError(errorText(e, SAVE_FAILED));
      setSaving(false);
    }
  }

  return (
    <Modal labelledBy={titleId} onClose={onClose} dismissOnBackdrop>
      <form
        className="space-y-4 p-6"
        onSubmit={(e) => {
          e.preventDefault();
          if (canSave) save();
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
          <Button type="submit" disabled={!canSave}>
            {saving ? 'Wird gespeichert…' : 'Speichern'}
          </Button>
        </div>
        <ActionError message={error} />
      </form>
    </Modal>
  );
}
