// What a request's status and age mean for the office: whether it is open,
// waits for information from us, is overdue or urgent, where it stands in the
// inbox's order, and whether a patient's insurance still holds orders back.
import { OPEN_STATUSES, OVERDUE_DAYS, type PriorityBucket } from './labels';

const DAY_MS = 86_400_000;

interface RuleRequest {
  status: string;
  urgency?: string | null;
  updated_at: string;
}

interface RulePatient {
  versicherung_status?: string | null;
  versicherung_override_grund?: string | null;
}

export function isInfoRequested(request: RuleRequest): boolean {
  return request.status === 'info_requested';
}

export function isOpenRequest(request: RuleRequest): boolean {
  return (OPEN_STATUSES as readonly string[]).includes(request.status);
}

export function isOverdue(request: RuleRequest, now: number = Date.now()): boolean {
  if (!isInfoRequested(request)) return false;
  const updated = new Date(request.updated_at).getTime();
  if (Number.isNaN(updated)) return false;
  return now - updated > OVERDUE_DAYS * DAY_MS;
}

export function priorityBucket(request: RuleRequest, now: number = Date.now()): PriorityBucket {
  if (request.urgency === 'urgent' && isInfoRequested(request)) return 'dringend';
  if (isOverdue(request, now)) return 'ueberfaellig';
  if (isInfoRequested(request)) return 'bearbeiten';
  return 'wartet';
}

export function isInsuranceLocked(patient: RulePatient): boolean {
  return patient.versicherung_status !== 'bestaetigt' && !patient.versicherung_override_grund;
}
