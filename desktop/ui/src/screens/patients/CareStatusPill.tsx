// A patient's care status as a coloured pill: the first point that needs
// attention, in a few words.
import { TONE_BADGE, TONE_DOT } from '../../components/tones';
import { CARE_LEVEL_TONES, type CareStatus } from './patientRules';

export function CareStatusPill({ status }: { status: CareStatus }) {
  const tone = CARE_LEVEL_TONES[status.level];
  return (
    <span data-testid="care-status" className={`inline-flex items-center gap-1.5 rounded-full px-2.5 py-0.5 text-xs font-medium ${TONE_BADGE[tone]}`}>
      <span aria-hidden className={`h-1.5 w-1.5 rounded-full ${TONE_DOT[tone]}`} />
      {status.text}
    </span>
  );
}
