// The living-group dialog's name and address and their save, with the
// version the group was opened at; the group is followed in the screen's
// list while the dialog is open (see useVersionedForm).
import { wgApi } from '../../api';
import type { UpsertWgRequest, WgJson } from '../../api/types';
import { useVersionedForm } from '../../hooks/useVersionedForm';
import { shallowEqual } from '../../lib/shallowEqual';

const SAVE_FAILED = 'WG konnte nicht gespeichert werden.';
export const WG_NAME_MISSING = 'Bitte geben Sie einen Namen für die WG ein.';

export interface WgForm {
  name: string;
  strasse: string;
  plz: string;
  ort: string;
}

const wgForm = (wg: WgJson): WgForm => ({ name: wg.name, strasse: wg.strasse ?? '', plz: wg.plz ?? '', ort: wg.ort ?? '' });

export function wgBody(wg: Pick<WgJson, 'remote_ref'> | null, form: WgForm): UpsertWgRequest {
  const body: UpsertWgRequest = { name: form.name.trim() };
  if (wg) body.remote_ref = wg.remote_ref;
  for (const key of ['strasse', 'plz', 'ort'] as const) {
    const value = form[key].trim();
    if (value) body[key] = value;
  }
  return body;
}

export function useWgDialog(wg: WgJson | null, latest: WgJson | null | undefined, onSaved: () => void, onClose: () => void) {
  const empty = (): WgForm => ({ name: '', strasse: '', plz: '', ort: '' });
  const v = useVersionedForm<WgJson, WgForm>({
    stored: wg,
    latest,
    formOf: wgForm,
    labels: { name: 'Name', strasse: 'Straße', plz: 'PLZ', ort: 'Ort' },
    initial: empty,
    fetchCurrent: async () => (wg ? ((await wgApi.list()).find((w) => w.id === wg.id) ?? null) : null),
  });
  const save = () =>
    v.save(async (write) => {
      await wgApi.upsert(wgBody(v.base, v.form), write);
      onSaved();
      onClose();
    }, SAVE_FAILED);
  return {
    form: v.form,
    set: v.set,
    saving: v.busy,
    error: v.error,
    changed: v.changed,
    // Entries that differ from what the form was made from.
    typed: !shallowEqual(v.form, v.base ? wgForm(v.base) : empty()),
    missing: v.form.name.trim() ? null : WG_NAME_MISSING,
    canSave: !v.busy && !v.deleted && !!v.form.name.trim(),
    save,
  };
}
