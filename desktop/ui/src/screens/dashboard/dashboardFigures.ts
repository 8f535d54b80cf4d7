// What the dashboard derives from the requests, responsibilities and
// automations: the user's open, urgent and waiting requests, the user's
// patients, what was finished in the last 7 days, automations due soon.
import type { AutomationJson, RequestListItem } from '../../api/types';
import { hasCome, withinDaysAhead, withinDaysBack } from '../../lib/periods';
import { isMine, type MineContext } from '../../lib/people';
import { isInfoRequested, isOpenRequest, priorityBucket } from '../../lib/requestRules';

export interface DashboardFigures {
  myOpen: RequestListItem[];
  urgent: RequestListItem[];
  waiting: RequestListItem[];
  myPatients: number;
  doneIn7Days: number;
}

export function dashboardFigures(requests: readonly RequestListItem[], mine: MineContext, now: number): DashboardFigures {
  const myOpen = requests.filter((r) => isOpenRequest(r) && isMine(r, mine));
  const urgent = myOpen.filter((r) => priorityBucket(r, now) === 'dringend');
  const waiting = myOpen.filter((r) => isInfoRequested(r) && priorityBucket(r, now) !== 'dringend');
  const patients = new Set(
    mine.responsibilities
      .filter((r) => mine.email && (r.primary_employee_email === mine.email || r.deputy_employee_email === mine.email))
      .map((r) => JSON.stringify([r.first_name, r.last_name, r.dob])),
  );
  const doneIn7Days = requests.filter((r) => !isOpenRequest(r) && withinDaysBack(r.updated_at, 7, now)).length;
  return { myOpen, urgent, waiting, myPatients: patients.size, doneIn7Days };
}

export interface DueAutomation {
  automation: AutomationJson;
  dueNow: boolean;
}

// Active automations whose next run is at most 3 days ahead, the earliest
// first (by the stored text), six at most.
export function dueAutomations(automations: readonly AutomationJson[], now: number): DueAutomation[] {
  return automations
    .filter((a) => a.status === 'aktiv' && withinDaysAhead(a.naechste_ausfuehrung, 3, now))
    .sort((a, b) => (a.naechste_ausfuehrung < b.naechste_ausfuehrung ? -1 : a.naechste_ausfuehrung > b.naechste_ausfuehrung ? 1 : 0))
    .slice(0, 6)
    .map((automation) => ({ automation, dueNow: hasCome(automation.naechste_ausfuehrung, now) }));
}

// "2 dringende Bestellungen warten auf dich"
export function prioritySubtitle(urgent: number): string {
  if (urgent === 0) return 'Keine dringenden Bestellungen — guter Zeitpunkt für die Warteliste.';
  return `${urgent} dringende${urgent === 1 ? ' Bestellung wartet' : ' Bestellungen warten'} auf dich`;
}
