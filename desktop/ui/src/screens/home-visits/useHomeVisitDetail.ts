// One visit with its history and documents, and the actions on it. Every
// action sends the version of the visit shown (hooks/useVersionedAction),
// reloads the visit quietly and tells the screen to reload its list. A newer
// state the dialog did not make itself (the practice proposed, decided, a
// colleague acted) is said in `changed` when it arrives; so is an action
// refused for a change meanwhile, with the offer to show the visit as it is
// now.
import { useEffect } from 'react';
import { hausbesucheApi, kommunikationApi, type Write } from '../../api';
import type { HausbesuchReply } from '../../api/types';
import { useAction, type Action, type WriteOf } from '../../hooks/useAction';
import { useColleagues } from '../../hooks/useColleagues';
import { useResource } from '../../hooks/useResource';
import { useVersionedAction } from '../../hooks/useVersionedAction';
import type { NamedFile } from '../../lib/files';
import { changerOfActor } from '../../lib/people';
import { navigate } from '../../lib/router';
import { proposalMoment, visitChange, type VisitAction } from './visitRules';

export const UPLOAD_FAILED = 'Datei konnte nicht hochgeladen werden.';
const ACTION_FAILED = 'Aktion konnte nicht gespeichert werden.';
const OPEN_FAILED = 'Unterhaltung konnte nicht geöffnet werden.';
const SAVE_FAILED = 'Datei konnte nicht gespeichert werden.';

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
export function useHomeVisitDetail(id: string, onChanged: () => void, practiceName: (partnerId: string) => string, listed?: ListedVisit) {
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
  // The visit's files and its conversation, each with its own wait, so that
  // one does not end another's; their failures are worded here whatever the
  // cause, and only the last one is shown: each clears the others' as it
  // starts.
  const uploading = useAction('Dateien hochgeladen.');
  const opening = useAction();
  const saving = useAction('Gespeichert.');
  const clearFileFailures = (except?: Action) => {
    for (const file of [uploading, opening, saving]) if (file !== except) file.setError(null);
  };
  const runFile = (which: Action, call: (write: WriteOf) => Promise<unknown>, failure: string) => {
    clearFileFailures(which);
    return which.run(call, () => failure);
  };

  const visit = detail.data?.hausbesuch;
  const colleagues = useColleagues();
  const action = useVersionedAction({
    version: visit?.updated_at,
    describe: () => {
      const { hausbesuch, verlauf } = detail.data!;
      return visitChange(hausbesuch, verlauf, (actor) => changerOfActor(actor, colleagues, practiceName(hausbesuch.partner_id)));
    },
    load: refresh,
    said: 'Gespeichert.',
  });

  const act = (call: (write: Write) => Promise<HausbesuchReply>, fallback = ACTION_FAILED) => {
    clearFileFailures();
    return action.run(call, fallback, async () => {
      await detail.refresh();
      onChanged();
    });
  };

  const run = (which: Exclude<VisitAction, 'vorschlagen' | 'gegenvorschlag'>) =>
    act((write) => {
      switch (which) {
        case 'bestaetigen':
          return hausbesucheApi.bestaetigen(id, undefined, write);
        case 'ablehnen':
          return hausbesucheApi.ablehnen(id, undefined, write);
        case 'stornieren':
          return hausbesucheApi.stornieren(id, write);
        case 'fertig':
          return hausbesucheApi.abschliessen(id, write);
      }
    });

  const propose = (localValue: string) => {
    const termin = proposalMoment(localValue);
    return termin ? act((write) => hausbesucheApi.terminVorschlagen(id, termin, undefined, write)) : Promise.resolve(false);
  };

  const upload = (file: NamedFile) =>
    runFile(
      uploading,
      async (write) => {
        await hausbesucheApi.dokumentHochladen(id, file, undefined, write());
        const documents = await hausbesucheApi.dokumente(id);
        detail.setData((d) => (d ? { ...d, documents } : d));
      },
      UPLOAD_FAILED,
    );

  const openThread = async () => {
    if (!visit) return;
    await runFile(
      opening,
      async (write) => {
        const thread = await kommunikationApi.threadFuerVorgang(threadBodyOf(visit), write());
        navigate(`/kommunikation?thread=${encodeURIComponent(thread.id)}`);
      },
      OPEN_FAILED,
    );
  };

  const download = (docId: string, name: string) =>
    runFile(saving, () => hausbesucheApi.dokumentHerunterladen(id, docId, name), SAVE_FAILED);

  return {
    detail,
    busy: action.busy,
    // The failure of the last action, file or conversation; a refusal for a
    // change meanwhile is the notice's.
    actionError: uploading.error ?? opening.error ?? saving.error ?? action.error,
    changed: action.changed,
    uploading: uploading.busy,
    opening: opening.busy,
    run,
    propose,
    upload,
    openThread,
    download,
  };
}
