// A visit's status as a badge, a cancelled one greyed.
import { Badge } from '../../components';
import { labelOf, toneOf, VISIT_STATUS_LABELS } from '../../lib/labels';
import { VISIT_STATUS_TONES } from './visitRules';

export function VisitStatusBadge({ status }: { status: string }) {
  const label = labelOf(VISIT_STATUS_LABELS, status);
  return <Badge tone={toneOf(VISIT_STATUS_TONES, status)}>{status === 'storniert' ? <span className="text-slate-400">{label}</span> : label}</Badge>;
}
