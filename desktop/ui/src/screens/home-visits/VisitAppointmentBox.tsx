// A visit's appointment as it stands: the confirmed time, or the time one side
// proposed, and whether the decision is the user's.
import type { HausbesuchReply } from '../../api/types';
import { formatDateTime } from '../../lib/format';
import { needsDecision } from './visitRules';

export function VisitAppointmentBox({ visit }: { visit: HausbesuchReply }) {
  if (visit.status !== 'termin_vorgeschlagen' && !visit.bestaetigter_termin) return null;
  const decide = needsDecision(visit);
  const tone = decide ? 'border-amber-300 bg-amber-50 text-amber-900' : 'border-blue-200 bg-blue-50 text-blue-900';
  return (
    <div className={`rounded-lg border px-3 py-2 text-sm ${tone}`} data-testid="visit-appointment">
      {visit.bestaetigter_termin ? (
        <div>
          <span className="font-medium">Bestätigter Termin:</span> {formatDateTime(visit.bestaetigter_termin)}
        </div>
      ) : (
        <div>
          <span className="font-medium">{visit.vorgeschlagen_von === 'praxis' ? 'Praxis schlägt vor' : 'Sie haben vorgeschlagen'}:</span>{' '}
          {formatDateTime(visit.vorgeschlagener_termin ?? '')}
        </div>
      )}
      {decide && <div className="mt-1 font-medium">Ihre Entscheidung ist gefragt.</div>}
    </div>
  );
}
