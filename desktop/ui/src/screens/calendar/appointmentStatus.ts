// Where an appointment stands between the care service and the practice: a
// proposal to decide or to wait for, an appointment called off, and what
// changed of it while a dialog showed it.
import type { KalenderTerminReply } from '../../api/types';
import { APPOINTMENT_STATUS_LABELS, labelOf } from '../../lib/labels';
import { changerText, type Changer } from '../../lib/people';
import { changedText, doneText } from '../../lib/versions';

export const OWN_SIDE = 'pflegedienst';

export type ProposalState = 'entscheiden' | 'warten' | 'keiner';

export function proposalState(a: Pick<KalenderTerminReply, 'status' | 'vorgeschlagen_von'>): ProposalState {
  if (a.status !== 'vorgeschlagen') return 'keiner';
  return a.vorgeschlagen_von === OWN_SIDE ? 'warten' : 'entscheiden';
}

export const isRemoved = (a: Pick<KalenderTerminReply, 'status'>) => a.status === 'storniert' || a.status === 'abgelehnt';

// What changed of an appointment while its dialog showed it (`before`; none
// when only the state it has now is known): who changed it when known (a
// proposal waiting on this side is the practice's, `practiceName`), and
// what was done ("Inzwischen von der Praxis „…“ storniert") or the status
// it has now.
export function appointmentChange(
  before: KalenderTerminReply | null,
  after: KalenderTerminReply,
  by: Changer | null,
  practiceName: string,
): string {
  const proposed = after.status === 'vorgeschlagen' && after.vorgeschlagen_von !== OWN_SIDE;
  const who = by ?? (proposed ? { practice: practiceName } : null);
  const byText = who ? changerText(who) : null;
  const label = labelOf(APPOINTMENT_STATUS_LABELS, after.status);
  const statusChanged = !before || after.status !== before.status;
  if (statusChanged && ENDING_STATUSES.includes(after.status)) return doneText(after.updated_at, label.toLowerCase(), byText);
  return changedText(after.updated_at, { by: byText, now: statusChanged || proposed ? label : null });
}

// Statuses a change reaches by a decision, said as what was done.
const ENDING_STATUSES: readonly string[] = ['storniert', 'abgelehnt', 'bestaetigt'];
