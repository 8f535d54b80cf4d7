// The home visits' counters, filter and the actions a visit offers.
// The server accepts every transition in every status; what is offered here
// is the one place that keeps the negotiation in order.
import type { HausbesuchPrioritaet, HausbesuchReply, HausbesuchStatus, HausbesuchVerlaufReply } from '../../api/types';
import { addDays, dayKey, fromLocalInputValue, parseMoment } from '../../lib/calendar';
import { labelOf, VISIT_REASON_LABELS, VISIT_STATUS_LABELS, type Tone } from '../../lib/labels';
import { changerText, type Changer } from '../../lib/people';
import { changedText } from '../../lib/versions';

export const VISIT_PRIORITY_ORDER: Record<HausbesuchPrioritaet, number> = { routine: 4, bald: 3, dringend: 2, heute: 1, notfall: 0 };

export const VISIT_STATUS_TONES: Record<HausbesuchStatus, Tone> = {
  neu_angefragt: 'blue',
  in_pruefung: 'orange',
  termin_vorgeschlagen: 'amber',
  bestaetigt: 'emerald',
  durchgefuehrt: 'cyan',
  abgeschlossen: 'slate',
  abgelehnt: 'red',
  storniert: 'slate',
};

export const NEGOTIABLE_VISIT_STATUSES: readonly HausbesuchStatus[] = ['neu_angefragt', 'in_pruefung', 'termin_vorgeschlagen'];
const CLOSED: readonly HausbesuchStatus[] = ['abgeschlossen', 'abgelehnt', 'storniert', 'durchgefuehrt'];

type Visit = Pick<
  HausbesuchReply,
  'status' | 'vorgeschlagen_von' | 'vorgeschlagener_termin' | 'bestaetigter_termin' | 'created_at'
>;

export const isOpenVisit = (v: Pick<Visit, 'status'>) => !CLOSED.includes(v.status);
export const needsDecision = (v: Pick<Visit, 'status' | 'vorgeschlagen_von'>) =>
  v.status === 'termin_vorgeschlagen' && v.vorgeschlagen_von === 'praxis';

export interface VisitCounters {
  offen: number;
  bestaetigungAusstehend: number;
  dieseWoche: number;
  ueberfaellig: number;
  rueckfragen: number;
}

const DAY_MS = 86_400_000;

export function visitCounters(visits: readonly Visit[], now: number = Date.now()): VisitCounters {
  // Calendar days of the office (today and the seven after it), like every
  // other day the interface shows; a visit counts on the day of its time.
  const from = dayKey(new Date(now));
  const to = dayKey(addDays(new Date(now), 7));
  const c: VisitCounters = { offen: 0, bestaetigungAusstehend: 0, dieseWoche: 0, ueberfaellig: 0, rueckfragen: 0 };
  for (const v of visits) {
    if (isOpenVisit(v)) c.offen++;
    if (needsDecision(v)) c.bestaetigungAusstehend++;
    const moment = parseMoment(v.bestaetigter_termin ?? v.vorgeschlagener_termin);
    const day = moment ? dayKey(moment) : '';
    if (day && day >= from && day <= to) c.dieseWoche++;
    if (isOpenVisit(v) && v.status === 'neu_angefragt' && now - new Date(v.created_at).getTime() > 2 * DAY_MS) c.ueberfaellig++;
    if (v.status === 'in_pruefung') c.rueckfragen++;
  }
  return c;
}

export const ALL = 'alle';
export const OPEN = 'offen';

export interface VisitFilter {
  status: string;
  prioritaet: string;
  partnerId: string;
  search: string;
}

export const DEFAULT_FILTER: VisitFilter = { status: OPEN, prioritaet: ALL, partnerId: ALL, search: '' };

export function visibleVisits<V extends HausbesuchReply>(
  visits: readonly V[],
  filter: VisitFilter,
  practiceName: (partnerId: string) => string,
): V[] {
  const needle = filter.search.trim().toLowerCase();
  return visits
    .filter((v) => (filter.status === OPEN ? isOpenVisit(v) : filter.status === ALL || v.status === filter.status))
    .filter((v) => filter.prioritaet === ALL || v.prioritaet === filter.prioritaet)
    .filter((v) => filter.partnerId === ALL || v.partner_id === filter.partnerId)
    .filter((v) => {
      if (!needle) return true;
      const hay = [
        v.patient_first_name,
        v.patient_last_name,
        labelOf(VISIT_REASON_LABELS, v.grund),
        v.grund_freitext ?? '',
        practiceName(v.partner_id),
      ].join(' ');
      return hay.toLowerCase().includes(needle);
    })
    .sort(
      (a, b) =>
        (VISIT_PRIORITY_ORDER[a.prioritaet] ?? 99) - (VISIT_PRIORITY_ORDER[b.prioritaet] ?? 99) ||
        (a.created_at < b.created_at ? 1 : a.created_at > b.created_at ? -1 : 0),
    );
}

export type VisitAction = 'bestaetigen' | 'gegenvorschlag' | 'vorschlagen' | 'ablehnen' | 'stornieren' | 'fertig';

export function visitActions(v: Pick<Visit, 'status' | 'vorgeschlagener_termin'>): VisitAction[] {
  if (NEGOTIABLE_VISIT_STATUSES.includes(v.status)) {
    return v.vorgeschlagener_termin ? ['bestaetigen', 'gegenvorschlag', 'ablehnen', 'stornieren'] : ['vorschlagen', 'ablehnen', 'stornieren'];
  }
  return v.status === 'durchgefuehrt' ? ['fertig'] : [];
}

// A date-time field's local value as the moment the server stores.
export function proposalMoment(localValue: string): string | null {
  return fromLocalInputValue(localValue)?.toISOString() ?? null;
}

// What changed of a visit while its dialog showed it: the status it has now
// and, when the history's newest entry is that status, who set it (`who`
// names the entry's actor).
export function visitChange(
  v: Pick<HausbesuchReply, 'status' | 'updated_at'>,
  verlauf: readonly Pick<HausbesuchVerlaufReply, 'aktion' | 'akteur'>[],
  who: (actor: string) => Changer | null,
): string {
  const last = verlauf.at(-1);
  const by = last?.aktion === v.status ? who(last.akteur) : null;
  return changedText(v.updated_at, { by: by ? changerText(by) : null, now: labelOf(VISIT_STATUS_LABELS, v.status) });
}
