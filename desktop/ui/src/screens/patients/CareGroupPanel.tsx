// A collapsible panel of the patients screen: a living group or a practice,
// or one of their sub-groups; its header shows the counts and the worst levels
// (each count's level in words for a screen reader, the colour saying it to
// the eye).
import type { ReactNode } from 'react';
import { Building2, ChevronRight, HeartPulse, Home } from 'lucide-react';
import { Collapse, IsolatedText } from '../../components';
import { TONE_BADGE } from '../../components/tones';
import { CARE_LEVEL_LABELS } from '../../lib/labels';
import type { TextPart } from '../../lib/textParts';
import { CARE_LEVEL_TONES, levelCounts, type CareLevel, type Patient, type SubGroup } from './patientRules';

const ICONS = { wg: Home, single: HeartPulse, practice: Building2 };

export function CareGroupPanel({
  kind,
  title,
  subtitle,
  stats,
  patients,
  levelOf,
  open,
  onToggle,
  actions,
  nested = false,
  children,
}: {
  kind: SubGroup['kind'];
  title: string;
  subtitle?: readonly TextPart[];
  stats: string[];
  patients: readonly Patient[];
  levelOf: (p: Patient) => CareLevel;
  open: boolean;
  onToggle: () => void;
  actions?: ReactNode;
  nested?: boolean;
  children: ReactNode;
}) {
  const Icon = ICONS[kind];
  return (
    <section className={nested ? 'ml-6 border-l border-slate-200 pl-3' : 'rounded-xl border border-slate-200 bg-white shadow-sm'} data-testid={nested ? 'care-subgroup' : 'care-group'}>
      <div className="flex items-center gap-3 px-4 py-3">
        <button type="button" aria-expanded={open} onClick={onToggle} className="flex min-w-0 flex-1 items-center gap-3 text-left focus-visible:outline focus-visible:outline-2 focus-visible:outline-blue-600">
          <ChevronRight aria-hidden className={`h-4 w-4 shrink-0 text-slate-400 transition-transform ${open ? 'rotate-90' : ''}`} />
          <Icon aria-hidden className="h-5 w-5 shrink-0 text-slate-500" />
          <span className="min-w-0">
            <span className="block truncate font-medium text-slate-900" data-panel-title>
              {title}
            </span>
            {subtitle && subtitle.length > 0 && <IsolatedText className="block truncate text-xs text-slate-500" parts={subtitle} />}
          </span>
          <span className="ml-auto flex flex-wrap items-center gap-1.5">
            {stats.map((s) => (
              <span key={s} className="rounded-full bg-slate-100 px-2 py-0.5 text-xs text-slate-600">
                {s}
              </span>
            ))}
            {levelCounts(patients, levelOf).map(({ level, count }) => (
              <span key={level} title={CARE_LEVEL_LABELS[level]} className={`rounded-full px-2 py-0.5 text-xs font-medium ${TONE_BADGE[CARE_LEVEL_TONES[level]]}`}>
                {count}
                <span className="sr-only"> {CARE_LEVEL_LABELS[level]}</span>
              </span>
            ))}
          </span>
        </button>
        {actions && <div className="flex shrink-0 gap-2">{actions}</div>}
      </div>
      <Collapse open={open}>
        <div className="space-y-2 px-4 pb-3">{children}</div>
      </Collapse>
    </section>
  );
}
