// The care group's calls: home visits with their documents, the calendar's
// appointments, and the conversations with the practices. A save of a shown
// visit or appointment sends the version it was made from.
import { saveBlob, type NamedFile } from '../lib/files';
import { uploadBody } from '../lib/bytes';
import { apiClient, list, type Write } from './client';
import type {
  HausbesuchAblehnenRequest,
  HausbesuchDetail,
  HausbesuchDokumentReply,
  HausbesuchDokumentUploadRequest,
  HausbesuchKommentarRequest,
  HausbesuchReply,
  KalenderTerminAblehnenRequest,
  KalenderTerminBearbeitenRequest,
  KalenderTerminReply,
  KalenderTerminVorschlagenRequest,
  NachrichtReply,
  NeueNachrichtRequest,
  NeuerAllgemeinerThreadRequest,
  NeuerHausbesuchRequest,
  NeuerKalenderTerminRequest,
  TerminVorschlagRequest,
  ThreadDetail,
  ThreadFuerVorgangRequest,
  ThreadListReply,
  ThreadReply,
} from './types/care';
import type { DateRangeQuery, OkReply, PartnerFilterQuery } from './types/common';

export const hausbesucheApi = {
  list: (partnerId?: string) =>
    list<HausbesuchReply>('/hausbesuche', { partner_id: partnerId } satisfies PartnerFilterQuery),
  get: (id: string) => apiClient.get<HausbesuchDetail>(`/hausbesuche/${id}`),
  erstellen: (body: NeuerHausbesuchRequest, write: Write) => apiClient.post<HausbesuchReply>('/hausbesuche', body, write),
  terminVorschlagen: (id: string, termin: string, kommentar: string | undefined, write: Write) =>
    apiClient.post<HausbesuchReply>(`/hausbesuche/${id}/termin-vorschlagen`, { termin, kommentar } satisfies TerminVorschlagRequest, write),
  bestaetigen: (id: string, kommentar: string | undefined, write: Write) =>
    apiClient.post<HausbesuchReply>(`/hausbesuche/${id}/bestaetigen`, { kommentar } satisfies HausbesuchKommentarRequest, write),
  ablehnen: (id: string, grund: string | undefined, write: Write) =>
    apiClient.post<HausbesuchReply>(`/hausbesuche/${id}/ablehnen`, { grund } satisfies HausbesuchAblehnenRequest, write),
  stornieren: (id: string, write: Write) => apiClient.post<HausbesuchReply>(`/hausbesuche/${id}/stornieren`, undefined, write),
  abschliessen: (id: string, write: Write) => apiClient.post<HausbesuchReply>(`/hausbesuche/${id}/abschliessen`, undefined, write),
  dokumentHochladen: (id: string, file: NamedFile, notiz: string | undefined, write: Write) =>
    apiClient.post<HausbesuchDokumentReply>(
      `/hausbesuche/${id}/dokumente`,
      uploadBody<HausbesuchDokumentUploadRequest>({ file_name: file.name, ...(notiz ? { notiz } : {}) }, file.bytes),
      write,
    ),
  dokumente: (id: string) => list<HausbesuchDokumentReply>(`/hausbesuche/${id}/dokumente`),
  async dokumentHerunterladen(id: string, docId: string, name: string): Promise<void> {
    await saveBlob(name, await apiClient.bytes(`/hausbesuche/${id}/dokumente/${docId}`));
  },
};

export const kalenderApi = {
  list: (von: string, bis: string) =>
    list<KalenderTerminReply>('/kalender/termine', { von, bis } satisfies DateRangeQuery),
  get: (id: string) => apiClient.get<KalenderTerminReply>(`/kalender/termine/${id}`),
  erstellen: (body: NeuerKalenderTerminRequest, write: Write) => apiClient.post<KalenderTerminReply>('/kalender/termine', body, write),
  bearbeiten: (id: string, body: KalenderTerminBearbeitenRequest, write: Write) =>
    apiClient.post<KalenderTerminReply>(`/kalender/termine/${id}/bearbeiten`, body, write),
  vorschlagen: (id: string, start: string, ende: string, write: Write) =>
    apiClient.post<KalenderTerminReply>(`/kalender/termine/${id}/vorschlagen`, { start, ende } satisfies KalenderTerminVorschlagenRequest, write),
  bestaetigen: (id: string, write: Write) => apiClient.post<KalenderTerminReply>(`/kalender/termine/${id}/bestaetigen`, undefined, write),
  ablehnen: (id: string, grund: string | undefined, write: Write) =>
    apiClient.post<KalenderTerminReply>(`/kalender/termine/${id}/ablehnen`, { grund } satisfies KalenderTerminAblehnenRequest, write),
  stornieren: (id: string, write: Write) => apiClient.post<KalenderTerminReply>(`/kalender/termine/${id}/stornieren`, undefined, write),
  loeschen: (id: string, write: Write) => apiClient.delete<OkReply>(`/kalender/termine/${id}`, write),
};

export const kommunikationApi = {
  threadFuerVorgang: (body: ThreadFuerVorgangRequest, write: Write) =>
    apiClient.post<ThreadReply>('/kommunikation/threads/fuer-vorgang', body, write),
  list: (partnerId?: string) =>
    list<ThreadListReply>('/kommunikation/threads', { partner_id: partnerId } satisfies PartnerFilterQuery),
  get: (id: string) => apiClient.get<ThreadDetail>(`/kommunikation/threads/${id}`),
  senden: (id: string, text: string, write: Write) =>
    apiClient.post<NachrichtReply>(`/kommunikation/threads/${id}/nachrichten`, { text } satisfies NeueNachrichtRequest, write),
  allgemeinenThreadStarten: (partnerId: string, titel: string, text: string, write: Write) =>
    apiClient.post<ThreadReply>(
      '/kommunikation/threads',
      { partner_id: partnerId, titel, text } satisfies NeuerAllgemeinerThreadRequest,
      write,
    ),
};
