// The care group's calls: home visits with their documents, the calendar's
// appointments, and the conversations with the practices. A save of a shown
// visit or appointment sends the version it was made from.
import { saveBlob, type NamedFile } from '../lib/files';
import { uploadBody } from '../lib/bytes';
import { apiClient, list } from './client';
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
  erstellen: (body: NeuerHausbesuchRequest) => apiClient.post<HausbesuchReply>('/hausbesuche', body),
  terminVorschlagen: (id: string, termin: string, kommentar?: string, version?: string) =>
    apiClient.post<HausbesuchReply>(
      `/hausbesuche/${id}/termin-vorschlagen`,
      { termin, kommentar } satisfies TerminVorschlagRequest,
      version,
    ),
  bestaetigen: (id: string, kommentar?: string, version?: string) =>
    apiClient.post<HausbesuchReply>(`/hausbesuche/${id}/bestaetigen`, { kommentar } satisfies HausbesuchKommentarRequest, version),
  ablehnen: (id: string, grund?: string, version?: string) =>
    apiClient.post<HausbesuchReply>(`/hausbesuche/${id}/ablehnen`, { grund } satisfies HausbesuchAblehnenRequest, version),
  stornieren: (id: string, version?: string) => apiClient.post<HausbesuchReply>(`/hausbesuche/${id}/stornieren`, undefined, version),
  abschliessen: (id: string, version?: string) => apiClient.post<HausbesuchReply>(`/hausbesuche/${id}/abschliessen`, undefined, version),
  dokumentHochladen: (id: string, file: NamedFile, notiz?: string) =>
    apiClient.post<HausbesuchDokumentReply>(
      `/hausbesuche/${id}/dokumente`,
      uploadBody<HausbesuchDokumentUploadRequest>({ file_name: file.name, ...(notiz ? { notiz } : {}) }, file.bytes),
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
  erstellen: (body: NeuerKalenderTerminRequest) => apiClient.post<KalenderTerminReply>('/kalender/termine', body),
  bearbeiten: (id: string, body: KalenderTerminBearbeitenRequest, version?: string) =>
    apiClient.post<KalenderTerminReply>(`/kalender/termine/${id}/bearbeiten`, body, version),
  vorschlagen: (id: string, start: string, ende: string, version?: string) =>
    apiClient.post<KalenderTerminReply>(
      `/kalender/termine/${id}/vorschlagen`,
      { start, ende } satisfies KalenderTerminVorschlagenRequest,
      version,
    ),
  bestaetigen: (id: string, version?: string) => apiClient.post<KalenderTerminReply>(`/kalender/termine/${id}/bestaetigen`, undefined, version),
  ablehnen: (id: string, grund?: string, version?: string) =>
    apiClient.post<KalenderTerminReply>(`/kalender/termine/${id}/ablehnen`, { grund } satisfies KalenderTerminAblehnenRequest, version),
  stornieren: (id: string, version?: string) => apiClient.post<KalenderTerminReply>(`/kalender/termine/${id}/stornieren`, undefined, version),
  loeschen: (id: string, version?: string) => apiClient.delete<OkReply>(`/kalender/termine/${id}`, version),
};

export const kommunikationApi = {
  threadFuerVorgang: (body: ThreadFuerVorgangRequest) =>
    apiClient.post<ThreadReply>('/kommunikation/threads/fuer-vorgang', body),
  list: (partnerId?: string) =>
    list<ThreadListReply>('/kommunikation/threads', { partner_id: partnerId } satisfies PartnerFilterQuery),
  get: (id: string) => apiClient.get<ThreadDetail>(`/kommunikation/threads/${id}`),
  senden: (id: string, text: string) =>
    apiClient.post<NachrichtReply>(`/kommunikation/threads/${id}/nachrichten`, { text } satisfies NeueNachrichtRequest),
  allgemeinenThreadStarten: (partnerId: string, titel: string, text: string) =>
    apiClient.post<ThreadReply>('/kommunikation/threads', {
      partner_id: partnerId,
      titel,
      text,
    } satisfies NeuerAllgemeinerThreadRequest),
};
