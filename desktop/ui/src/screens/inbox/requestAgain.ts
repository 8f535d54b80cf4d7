// "Erneut anfordern": puts the request's patient and type as a new item into
// the partner's first draft (or a new one) and opens the order wizard on it.
// A patient the partner no longer lists leads to the partner's page instead.
import { draftsApi, patientsApi, type Write } from '../../api';
import type { RequestRow } from '../../api/types';
import { readDraftContent, writeDraftContent, type DraftContent } from '../../lib/draft';
import { navigate } from '../../lib/router';
import { newUuid } from '../../lib/uuid';

export const REQUEST_AGAIN_FAILED = 'Konnte nicht erneut angefordert werden.';

type Source = Pick<RequestRow, 'partner_id' | 'patient_first_name' | 'patient_last_name' | 'patient_dob' | 'request_type' | 'description'>;

export async function requestAgain(request: Source, write: Write): Promise<void> {
  const [patients, drafts] = await Promise.all([patientsApi.listAll(request.partner_id), draftsApi.list()]);
  const patient = patients.find(
    (p) =>
      p.first_name === request.patient_first_name && p.last_name === request.patient_last_name && p.dob === request.patient_dob,
  );
  if (!patient) {
    navigate('/partner/' + request.partner_id);
    return;
  }
  const draft = drafts.find((d) => d.partner_id === request.partner_id);
  const content: DraftContent = draft ? readDraftContent(draft.content_json) : { patienten: [] };
  let entry = content.patienten.find((p) => p.patientId === patient.id);
  if (!entry) {
    entry = {
      patientId: patient.id,
      remoteRef: patient.remote_ref,
      firstName: patient.first_name,
      lastName: patient.last_name,
      dob: patient.dob,
      posten: [],
    };
    content.patienten.push(entry);
  }
  entry.posten.push({ id: newUuid(), art: request.request_type, beschreibung: request.description ?? '', urgency: 'normal' });
  const saved = await draftsApi.upsert(
    { ...(draft ? { id: draft.id } : {}), partner_id: request.partner_id, content_json: writeDraftContent(content) },
    write,
  );
  navigate('/anfragen/neu', { entwurfId: saved.id });
}
