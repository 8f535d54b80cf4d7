// The dashboard's automations whose next run is near or has come.
import { Card, IsolatedText, RouteLink } from '../../components';
import { formatDate } from '../../lib/format';
import { isolated, patientNameParts } from '../../lib/textParts';
import type { DueAutomation } from './dashboardFigures';

export function AutomationsDueCard({ due }: { due: DueAutomation[] }) {
  if (due.length === 0) return null;
  return (
    <Card title="Automationen fällig">
      <ul className="space-y-1">
        {due.map(({ automation: a, dueNow }) => (
          <li key={a.id}>
            <RouteLink to="/automationen" className="flex justify-between gap-2 rounded px-2 py-1 text-sm hover:bg-slate-50">
              <IsolatedText className="text-slate-900" parts={[...patientNameParts(a.patient_last_name, a.patient_first_name), ' · ', isolated(a.name)]} />
              <span className={`text-xs ${dueNow ? 'font-semibold text-amber-700' : 'text-slate-500'}`}>
                {dueNow ? 'jetzt fällig' : formatDate(a.naechste_ausfuehrung)}
              </span>
            </RouteLink>
          </li>
        ))}
      </ul>
    </Card>
  );
}
