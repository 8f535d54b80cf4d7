// What a visit asks for: reason, priority, period, time of day and notes, as
// the visit dialog shows them and the new-visit dialog once the visit is stored.
import type { ReactNode } from 'react';
import type { HausbesuchReply } from '../../api/types';
import { formatDate } from '../../lib/format';
import { labelOf, VISIT_PERIOD_LABELS, VISIT_PRIORITY_LABELS, VISIT_REASON_LABELS, VISIT_TIME_LABELS } from '../../lib/labels';

type AskedFor = Pick<
  HausbesuchReply,
  'grund' | 'grund_freitext' | 'prioritaet' | 'zeitraum_typ' | 'zeitraum_von' | 'zeitraum_bis' | 'wunschzeit' | 'hinweise'
>;

export function VisitFacts({ visit: v }: { visit: AskedFor }) {
  const period =
    labelOf(VISIT_PERIOD_LABELS, v.zeitraum_typ) +
    (v.zeitraum_von ? ` ab ${formatDate(v.zeitraum_von)}` : '') +
    (v.zeitraum_bis ? ` bis ${formatDate(v.zeitraum_bis)}` : '');
  return (
    <>
      <dl className="grid grid-cols-2 gap-3 text-sm">
        <Fact label="Grund">
          {labelOf(VISIT_REASON_LABELS, v.grund)}
          {v.grund_freitext && (
            <>
              {' — '}
              <bdi>{v.grund_freitext}</bdi>
            </>
          )}
        </Fact>
        <Fact label="Priorität">{labelOf(VISIT_PRIORITY_LABELS, v.prioritaet)}</Fact>
        <Fact label="Gewünschter Zeitraum">{period}</Fact>
        <Fact label="Wunschzeit">{v.wunschzeit ? labelOf(VISIT_TIME_LABELS, v.wunschzeit) : '—'}</Fact>
      </dl>
      {v.hinweise && (
        <div className="whitespace-pre-wrap rounded-lg bg-slate-50 px-3 py-2 text-sm text-slate-700">
          <div className="font-medium">Hinweise</div>
          {v.hinweise}
        </div>
      )}
    </>
  );
}

function Fact({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div>
      <dt className="text-xs text-slate-500">{label}</dt>
      <dd className="text-slate-800">{children}</dd>
    </div>
  );
}
