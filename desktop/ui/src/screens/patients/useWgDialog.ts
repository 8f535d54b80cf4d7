// The living-group dialog's name and address and their save.
import { useState } from 'react';
import { wgApi } from '../../api';
import type { UpsertWgRequest, WgJson } from '../../api/types';
import { useAction } from '../../hooks/useAction';

const SAVE_FAILED = 'WG konnte nicht gespeichert werden.';

export interface WgForm {
  name: string;
  strasse: string;
  plz: string;
  ort: string;
}

export function wgBody(wg: WgJson | null, form: WgForm): UpsertWgRequest {
  const body: UpsertWgRequest = { name: form.name.trim() };
  if (wg) body.remote_ref = wg.remote_ref;
  for (const key of ['strasse', 'plz', 'ort'] as const) {
    const value = form[key].trim();
    if (value) body[key] = value;
  }
  return body;
}

export function useWgDialog(wg: WgJson | null, onSaved: () => void, onClose: () => void) {
  const [form, setForm] = useState<WgForm>({ name: wg?.name ?? '', strasse: wg?.strasse ?? '', plz: wg?.plz ?? '', ort: wg?.ort ?? '' });
  const action = useAction();
  const save = () =>
    action.run(async () => {
      await wgApi.upsert(wgBody(wg, form));
      onSaved();
      onClose();
    }, SAVE_FAILED);
  return {
    form,
    set: (patch: Partial<WgForm>) => setForm((f) => ({ ...f, ...patch })),
    saving: action.busy,
    error: action.error,
    canSave: !action.busy && !!form.name.trim(),
    save,
  };
}
