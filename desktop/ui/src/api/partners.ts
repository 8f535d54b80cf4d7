import { apiClient, enc, list } from './client';
import type { Json, Partner } from './types';

export const partnersApi = {
  list: () => list<Partner>('/partners'),
  add: (body: object) => apiClient.post<Json>('/partners', body),
  lookupByFingerprint: (fp: string) => apiClient.post<Json>('/partners/lookup', { fingerprint: fp }),
  setContact: (id: string, body: object) => apiClient.put(`/partners/${id}/contact`, body),
  listAssignments: (id: string) => list<string>(`/partners/${id}/assignments`),
  assign: (id: string, email: string) => apiClient.post(`/partners/${id}/assignments`, { employee_email: email }),
  unassign: (id: string, email: string) => apiClient.delete(`/partners/${id}/assignments/${enc(email)}`),
};

export const deadlineApi = {
  listPartnerSettings: () => list<Json>('/partner-deadline-settings'),
};

export const annahmezeitenApi = {
  list: () => list<Json>('/partner-annahmezeiten'),
};

export const requestLimitsApi = {
  list: () => list<Json>('/partner-request-limits'),
};
