// A patient's stored admission documents, their upload with category and
// note, and their download with its failure.
//
// Every file handed on is uploaded, one after the other, also those dropped
// while others are still going up; each with the category and note it was
// given with. A file the server refuses is named with the reason, one line
// each, and the note stays for another try; the others are stored.
import { useRef, useState } from 'react';
import { patientDocumentsApi } from '../../api';
import { errorText } from '../../api/client';
import type { PickedFile } from '../../components/FileDropField';
import { useAction } from '../../hooks/useAction';
import { useDownload } from '../../hooks/useDownload';
import { useResource } from '../../hooks/useResource';
import { WriteKeys } from '../../lib/writeKeys';

const UPLOAD_FAILED = 'Datei konnte nicht hochgeladen werden.';

export function useAdmissionDocuments(patientId: string, category: string) {
  const docs = useResource(() => patientDocumentsApi.list(patientId), [patientId], {
    fallback: 'Dokumente konnten nicht geladen werden.',
    fixedError: true,
  });
  const [kategorie, setKategorie] = useState(category);
  const [notiz, setNotiz] = useState('');
  const action = useAction('Aufnahme-Dokumente gespeichert.');
  const queue = useRef<Promise<void>>(Promise.resolve());
  const saving = useDownload();
  const fileKeys = useRef(new WriteKeys<string>());

  const uploadEach = async (files: readonly PickedFile[], kategorieNow: string, note: string) => {
    const failed: string[] = [];
    const stored = await action.run(async () => {
      for (const file of files) {
        try {
          // Each file is a write of its own, whose key holds until it is
          // stored: the same file dropped again after a failure, its answer
          // lost, is stored once.
          const which = `${kategorieNow} ${file.name} ${file.bytes.length}`;
          await patientDocumentsApi.upload(patientId, kategorieNow, file, note || undefined, fileKeys.current.of(which));
          fileKeys.current.done(which);
        } catch (e) {
          const why = errorText(e, UPLOAD_FAILED);
          failed.push(files.length === 1 ? why : `${file.name}: ${why}`);
        }
      }
      // A note typed anew meanwhile is kept.
      if (failed.length === 0) setNotiz((typed) => (typed.trim() === note ? '' : typed));
      await docs.refresh();
    }, UPLOAD_FAILED);
    if (stored && failed.length > 0) action.setError(failed.join('\n'));
  };

  const upload = (files: PickedFile[]) => {
    const [kategorieNow, note] = [kategorie, notiz.trim()];
    queue.current = queue.current.then(() => uploadEach(files, kategorieNow, note));
    return queue.current;
  };

  return {
    docs,
    // A note typed for a file not yet uploaded (an upload empties it).
    changed: notiz !== '',
    kategorie,
    setKategorie,
    notiz,
    setNotiz,
    busy: action.busy,
    error: action.error,
    upload,
    download: (id: string, fileName: string) => saving.download(id, fileName, () => patientDocumentsApi.download(patientId, id, fileName)),
    downloadError: saving.error,
  };
}
