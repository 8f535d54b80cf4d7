// A patient's stored admission documents, their upload with category and
// note, and their download.
import { useState } from 'react';
import { patientDocumentsApi } from '../../api';
import type { PickedFile } from '../../components/FileDropField';
import { useAction } from '../../hooks/useAction';
import { useResource } from '../../hooks/useResource';

export function useAdmissionDocuments(patientId: string, category: string) {
  const docs = useResource(() => patientDocumentsApi.list(patientId), [patientId], {
    fallback: 'Dokumente konnten nicht geladen werden.',
    fixedError: true,
  });
  const [kategorie, setKategorie] = useState(category);
  const [notiz, setNotiz] = useState('');
  const action = useAction();

  const upload = ([file]: PickedFile[]) =>
    action.run(async () => {
      await patientDocumentsApi.upload(patientId, kategorie, file, notiz.trim() || undefined);
      setNotiz('');
      await docs.refresh();
    }, 'Datei konnte nicht hochgeladen werden.');

  return {
    docs,
    kategorie,
    setKategorie,
    notiz,
    setNotiz,
    busy: action.busy,
    error: action.error,
    upload,
    download: (id: string, fileName: string) => patientDocumentsApi.download(patientId, id, fileName).catch(() => {}),
  };
}
