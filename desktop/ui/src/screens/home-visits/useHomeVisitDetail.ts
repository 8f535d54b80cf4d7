// One visit with its history and documents, and the actions on it. Every
// action reloads the visit quietly and tells the screen to reload its list.
import { useEffect, useState } from 'react';
import { hausbesucheApi, kommunikationApi } from '../../api';
import { errorText } from '../../api/client';
import type { HausbesuchReply } from '../../api/types';
import { useResource } from '../../hooks/useResource';
import type { NamedFile } from '../../lib/files';
import { navigate } from '../../lib/router';
import { proposalMoment, type VisitAction } from './visitRules';

export const UPLOAD_FAILED = 'Datei konnte nicht hochgeladen werden.';
const ACTION_FAILED = 'Aktion konnte nicht gespeichert werden.';

export function threadBodyOf(v: HausbesuchReply) {
  return {
    partner_id: v.partner_id,
    vorgang_typ: 'hausbesuch',
    vorgang_id: v.id,
    ...(v.remote_ref ? { vorgang_remote_ref: v.remote_ref } : {}),
    patient_first_name: v.patient_first_name,
    patient_last_name: v.patient_last_name,
    patient_dob: v.patient_dob,
    titel: `Hausbesuch ${v.patient_last_name}, ${v.patient_first_name}`,
  };
}

export type ListedVisit = Pick<HausbesuchReply, 'status' | 'updated_at'>;

const versionOf = (v: ListedVisit | undefined) => (v ? `${v.status} ${v.updated_at}` : null);

// `listed` is the visit as the screen's polled list has it: when the list
// brings a change made elsewhere (the practice cancelled, proposed), the open
// dialog loads the visit again, so it never offers actions for an old status.
export function useHomeVisitDetail(id: string, onChanged: () => void, listed?: ListedVisit) {
  const detail = useResource(
    async () => {
      const [visit, documents] = await Promise.all([hausbesucheApi.get(id), hausbesucheApi.dokumente(id)]);
      return { ...visit, documents };
    },
    [id],
    { fallback: 'Hausbesuch konnte nicht geladen werden.', fixedError: true },
  );
  const listedVersion = versionOf(listed);
  const shownVersion = versionOf(detail.data?.hausbesuch);
  const { refresh } = detail;
  useEffect(() => {
    if (listedVersion && shownVersion && listedVersion !== shownVersion) void refresh();
  }, [listedVersion, shownVersion, refresh]);
  const [busy, setBusy] = useState(false);
  const [actionError, setActionError] = useState<string | null>(null);
  const [uploading, setUploading] = useState(false);
  const [opening, setOpening] = useState(false);

  async function act(call: () => Promise<unknown>, fallback = ACTION_FAILED): Promise<boolean> {
    setBusy(true);
    setActionError(null);
    try {
      await call();
      await detail.refresh();
      onChanged();
      return true;
    } catch (e) {
      setActionError(errorText(e, fallback));
      return false;
    } finally {
      setBusy(false);
    }
  }

  const run = (action: Exclude<VisitAction, 'vorschlagen' | 'gegenvorschlag'>) =>
    act(() => {
      switch (action) {
        case 'bestaetigen':
          return hausbesucheApi.bestaetigen(id);
        case 'ablehnen':
          return hausbesucheApi.ablehnen(id);
        case 'stornieren':
          return hausbesucheApi.stornieren(id);
        case 'fertig':
          return hausbesucheApi.abschliessen(id);
      }
    });

  const propose = (localValue: string) => {
    const termin = proposalMoment(localValue);
    return termin ? act(() => hausbesucheApi.terminVorschlagen(id, termin)) : Promise.resolve(false);
  };

  async function upload(file: NamedFile) {
    setUploading(true);
    setActionError(null);
    try {
      await hausbesucheApi.dokumentHochladen(id, file);
      const documents = await hausbesucheApi.dokumente(id);
      detail.setData((d) => (d ? { ...d, documents } : d));
    } catch {
      setActionError(UPLOAD_FAILED);
    } finally {
      setUploading(false);
    }
  }

  async function openThread() {
    const visit = detail.data?.hausbesuch;
    if (!visit) return;
    setOpening(true);
    setActionError(null);
    try {
      const thread = await kommunikationApi.threadFuerVorgang(threadBodyOf(visit));
      navigate(`/kommunikation?thread=${encodeURIComponent(thread.id)}`);
    } catch {
      setActionError('Unterhaltung konnte nicht geöffnet werden.');
      setOpening(false);
    }
  }

  const download = (docId: string, name: string) =>
    hausbesucheApi.dokumentHerunterladen(id, docId, name).catch(() => setActionError('Datei konnte nicht gespeichert werden.'));

  return { detail, busy, actionError, uploading, opening, run, propose, upload, openThread, download };
}
