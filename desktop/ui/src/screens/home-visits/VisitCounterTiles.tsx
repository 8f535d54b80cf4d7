// The home visits' counters: open, waiting for a confirmation, this week,
// overdue and with questions asked.
import { StatTile } from '../../components';
import type { VisitCounters } from './visitRules';

export function VisitCounterTiles({ counters: c }: { counters: VisitCounters }) {
  return (
    <div className="mb-4 grid grid-cols-2 gap-3 md:grid-cols-5">
      <StatTile label="Offen" value={c.offen} />
      <StatTile label="Bestätigung ausstehend" value={c.bestaetigungAusstehend} tone={c.bestaetigungAusstehend > 0 ? 'amber' : 'slate'} />
      <StatTile label="Diese Woche" value={c.dieseWoche} />
      <StatTile label="Überfällig" value={c.ueberfaellig} tone={c.ueberfaellig > 0 ? 'red' : 'slate'} />
      <StatTile label="Rückfragen" value={c.rueckfragen} tone={c.rueckfragen > 0 ? 'orange' : 'slate'} />
    </div>
  );
}
