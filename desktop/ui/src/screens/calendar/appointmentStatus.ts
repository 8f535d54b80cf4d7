// Where an appointment stands between the care service and the practice: a
// proposal to decide or to wait for, an appointment called off, and what
// changed of it while a dialog showed it.
import type { KalenderTerminReply } from '../../api/types';
import { APPOINTMENT_STATUS_LABELS, labelOf } from '../../lib/labels';
import { changedText } from '../../lib/versions';

export const OWN_SIDE = 'pflegedienst';

export type ProposalState = 'entscheiden' | 'warten' | 'keiner';

export function proposalState(a: Pick<KalenderTerminReply, 'status' | 'vorgeschlagen_von'>): ProposalState {
  if (a.status !== 'vorgeschlagen') return 'keiner';
  return a.vorgeschlagen_von === OWN_SIDE ? 'warten' : 'entscheiden';
}

export const isRemoved = (a: Pick<KalenderTerminReply, 'status'>) => a.status === 'storniert' || a.status === 'abgelehnt';

// What changed of an appointment while its dialog showed it: who changed it
// when known (a proposal waiting on this side is the practice's), and its
// status when that changed or a proposal came.
export function appointmentChange(before: KalenderTerminReply, after: KalenderTerminReply, by: string | null): string {
  const proposed = after.status === 'vorgeschlagen' && after.vorgeschlagen_von !== OWN_SIDE;
  const now = after.status !== before.status || proposed ? labelOf(APPOINTMENT_STATUS_LABELS, after.status) : null;
  return changedText(after.updated_at, { by: by ?? (proposed ? 'der Praxis' : null), now });
}
