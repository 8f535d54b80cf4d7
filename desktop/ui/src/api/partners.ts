// The partners group's calls: the partner practices with their contact and
// the colleagues assigned to them, and each practice's deadlines, hours of
// acceptance and request limits.
import { isPractice } from '../lib/people';
import { apiClient, enc, list, sharedWhileRunning, type Write } from './client';
import type { OkReply, SavedReply } from './types/common';
import type {
  AddPartnerRequest,
  LookupPartnerRequest,
  PartnerAddedReply,
  PartnerAnnahmezeitenView,
  PartnerAssignmentRequest,
  PartnerDeadlineStatus,
  PartnerFoundReply,
  PartnerListRow,
  PartnerRequestLimitView,
  SetPartnerContactRequest,
} from './types/partners';

export const partnersApi = {
  list: () => list<PartnerListRow>('/partners'),
  add: (body: AddPartnerRequest, write: Write) => apiClient.post<PartnerAddedReply>('/partners', body, write),
  lookupByFingerprint: (fp: string, write: Write) =>
    apiClient.post<PartnerFoundReply>('/partners/lookup', { fingerprint: fp } satisfies LookupPartnerRequest, write),
  setContact: (id: string, body: SetPartnerContactRequest, write: Write) =>
    apiClient.put<SavedReply>(`/partners/${id}/contact`, body, write),
  listAssignments: (id: string) => list<string>(`/partners/${id}/assignments`),
  assign: (id: string, email: string, write: Write) =>
    apiClient.post<OkReply>(`/partners/${id}/assignments`, { employee_email: email } satisfies PartnerAssignmentRequest, write),
  unassign: (id: string, email: string, write: Write) =>
    apiClient.delete<OkReply>(`/partners/${id}/assignments/${enc(email)}`, write),
};

// The partner list as the frame, every screen and the patient export read it:
// one call serves all who ask while it runs, and the practices among the
// partners are picked out in one place.
const loadPartners = sharedWhileRunning(partnersApi.list);

export interface PracticeRef {
  id: string;
  name: string;
}

export const partnerList = {
  all: loadPartners,
  practices: async (): Promise<PracticeRef[]> =>
    (await loadPartners()).filter(isPractice).map((p) => ({ id: p.id, name: p.name })),
};

export const deadlineApi = {
  listPartnerSettings: () => list<PartnerDeadlineStatus>('/partner-deadline-settings'),
};

export const annahmezeitenApi = {
  list: () => list<PartnerAnnahmezeitenView>('/partner-annahmezeiten'),
};

export const requestLimitsApi = {
  list: () => list<PartnerRequestLimitView>('/partner-request-limits'),
};
