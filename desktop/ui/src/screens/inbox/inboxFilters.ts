// What the inbox shows of the loaded requests: the tab, the partner, the
// quarter, "mine" and the patient search, applied in this order, then the
// chosen order. Counts of the tabs and the quarter choices come from all
// loaded requests.
import type { RequestListItem } from '../../api/types';
import { comparePeople } from '../../lib/collate';
import { quarterLabel } from '../../lib/format';
import type { INBOX_ORDER_LABELS } from '../../lib/labels';
import { isOpenRequest } from '../../lib/requestRules';

export type InboxTab = 'alle' | 'offen' | 'erledigt';
export type InboxOrder = keyof typeof INBOX_ORDER_LABELS;

export interface InboxFilter {
  tab: InboxTab;
  partnerId: string; // "" for all partners
  quarter: string; // "" for all quarters
  onlyMine: boolean;
  search: string;
  order: InboxOrder;
}

export const INITIAL_FILTER: InboxFilter = { tab: 'alle', partnerId: '', quarter: '', onlyMine: false, search: '', order: 'dringend' };

export function tabCounts(requests: readonly RequestListItem[]): Record<InboxTab, number> {
  const open = requests.filter(isOpenRequest).length;
  return { alle: requests.length, offen: open, erledigt: requests.length - open };
}

const quarterOf = (request: { created_at: string }) => quarterLabel(new Date(request.created_at));

const time = (text: string) => {
  const t = new Date(text).getTime();
  return Number.isNaN(t) ? 0 : t;
};

export function sortRequests<R extends RequestListItem>(requests: readonly R[], order: InboxOrder): R[] {
  const list = [...requests];
  if (order === 'name') {
    const person = (r: R) => ({ last_name: r.patient_last_name, first_name: r.patient_first_name });
    return list.sort((a, b) => comparePeople(person(a), person(b)));
  }
  // Each time is read once, not at every comparison: sorting thousands of
  // requests compares each of them many times.
  const times = new Map(list.map((r) => [r, time(r.created_at)]));
  const newest = (a: R, b: R) => times.get(b)! - times.get(a)!;
  if (order === 'neueste') return list.sort(newest);
  const urgent = (r: R) => (r.urgency === 'urgent' ? 0 : 1);
  return list.sort((a, b) => urgent(a) - urgent(b) || newest(a, b));
}

export function filterRequests<R extends RequestListItem>(
  requests: readonly R[],
  filter: InboxFilter,
  isMine: (request: R) => boolean,
): R[] {
  const query = filter.search.trim().toLowerCase();
  const kept = requests.filter((r) => {
    if (filter.tab === 'offen' && !isOpenRequest(r)) return false;
    if (filter.tab === 'erledigt' && isOpenRequest(r)) return false;
    if (filter.partnerId && r.partner_id !== filter.partnerId) return false;
    if (filter.quarter && quarterOf(r) !== filter.quarter) return false;
    if (filter.onlyMine && !isMine(r)) return false;
    if (query && !`${r.patient_first_name} ${r.patient_last_name}`.toLowerCase().includes(query)) return false;
    return true;
  });
  return sortRequests(kept, filter.order);
}
