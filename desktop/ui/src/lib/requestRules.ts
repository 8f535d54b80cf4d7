// What the page decides about a request and its patient from their stored
// words: whether a request is still open or overdue, the inbox's priority
// bucket it falls in, and whether a patient's insurance locks new orders.
import type { RequestStatus } from '../api/types';

const DAY_MS = 86_400_000;

// Statuses in which a request still waits for the practice or the care service.
export const OPEN_STATUSES = ['received', 'in_progress', 'info_requested'] as const satisfies readonly RequestStatus[];

// Days a request may wait for requested information before it counts as overdue.
const OVERDUE_DAYS = 3;

// The inbox's priority groups of the open requests, most pressing first.
export const PRIORITY_BUCKETS = ['dringend', 'ueberfaellig', 'bearbeiten', 'wartet'] as const;
export type PriorityBucket = (typeof PRIORITY_BUCKETS)[number];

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
