import { saveBlob } from '../lib/files';
import { toHex } from '../lib/bytes';
import { apiClient, list } from './client';
import type { Json, KalenderTermin, Thread, UploadFile } from './types';

export const hausbesucheApi = {
  list: (partnerId?: string) => list<Json>('/hausbesuche', { partner_id: partnerId }),
  get: (id: string) => apiClient.get<Json>(`/hausbesuche/${id}`),
  erstellen: (body: object) => apiClient.post<Json>('/hausbesuche', body),
  terminVorschlagen: (id: string, termin: string, kommentar?: string) =>
    apiClient.post<Json>(`/hausbesuche/${id}/termin-vorschlagen`, { termin, kommentar }),
  bestaetigen: (id: string, kommentar?: string) =>
    apiClient.post<Json>(`/hausbesuche/${id}/bestaetigen`, { kommentar }),
  ablehnen: (id: string, grund: string) => apiClient.post<Json>(`/hausbesuche/${id}/ablehnen`, { grund }),
  stornieren: (id: string) => apiClient.post<Json>(`/hausbesuche/${id}/stornieren`),
  abschliessen: (id: string) => apiClient.post<Json>(`/hausbesuche/${id}/abschliessen`),
  dokumentHochladen: (id: string, file: UploadFile, notiz?: string) =>
    apiClient.post<Json>(`/hausbesuche/${id}/dokumente`, {
      file_name: file.name,
      file_hex: toHex(file.bytes),
      ...(notiz ? { notiz } : {}),
    }),
  dokumente: (id: string) => list<Json>(`/hausbesuche/${id}/dokumente`),
  async dokumentHerunterladen(id: string, docId: string, name: string): Promise<void> {
    await saveBlob(name, await apiClient.bytes(`/hausbesuche/${id}/dokumente/${docId}`));
  },
};

export const kalenderApi = {
  list: (von: string, bis: string) => list<KalenderTermin>('/kalender/termine', { von, bis }),
  get: (id: string) => apiClient.get<KalenderTermin>(`/kalender/termine/${id}`),
  erstellen: (body: object) => apiClient.post<Json>('/kalender/termine', body),
  bearbeiten: (id: string, body: object) => apiClient.post<Json>(`/kalender/termine/${id}/bearbeiten`, body),
  vorschlagen: (id: string, start: string, ende: string) =>
    apiClient.post<Json>(`/kalender/termine/${id}/vorschlagen`, { start, ende }),
  bestaetigen: (id: string) => apiClient.post<Json>(`/kalender/termine/${id}/bestaetigen`),
  ablehnen: (id: string, grund: string) => apiClient.post<Json>(`/kalender/termine/${id}/ablehnen`, { grund }),
  stornieren: (id: string) => apiClient.post<Json>(`/kalender/termine/${id}/stornieren`),
  loeschen: (id: string) => apiClient.delete(`/kalender/termine/${id}`),
};

export const kommunikationApi = {
  threadFuerVorgang: (body: object) => apiClient.post<Thread>('/kommunikation/threads/fuer-vorgang', body),
  list: (partnerId?: string) => list<Thread>('/kommunikation/threads', { partner_id: partnerId }),
  get: (id: string) => apiClient.get<Thread>(`/kommunikation/threads/${id}`),
  senden: (id: string, text: string) => apiClient.post<Json>(`/kommunikation/threads/${id}/nachrichten`, { text }),
  allgemeinenThreadStarten: (partnerId: string, titel: string, text: string) =>
    apiClient.post<Thread>('/kommunikation/threads', { partner_id: partnerId, titel, text }),
};
