// The sidebar's four counters, each polled on its own 15 s timer; a failed load
// keeps the previous number, marked stale. When no poll reaches the server
// (refused, or no answer within the time-out) the frame is offline; the next
// answer brings it back by itself. The open-request poll also feeds the
// notifications.
import { useEffect, useRef } from 'react';
import { kalenderApi, kommunikationApi } from '../../api/care';
import { requestsApi } from '../../api/orders';
import { partnerList } from '../../api/partners';
import { patientsApi } from '../../api/patients';
import type { PartnerListRow, RequestRow } from '../../api/types';
import { useResource, type Resource } from '../../hooks/useResource';
import { onBadgeRefresh } from '../../lib/badgeRefresh';
import { addDays } from '../../lib/calendar';
import { notifyNewRequests } from '../../lib/notifications';
import { isOpenRequest } from '../../lib/requestRules';

export const BADGE_POLL_MS = 15_000;
// A poll unanswered this long counts as no connection.
export const BADGE_TIMEOUT_MS = 8_000;

export type BadgeKey = 'requests' | 'insurance' | 'messages' | 'proposals';

export interface Badges {
  counts: Record<BadgeKey, number>;
  stale: Record<BadgeKey, boolean>;
  offline: boolean;
}

// The first loads wait for the screen's own: the frame's whole lists would
// otherwise hold the server and the page while the screen is still empty.
const polled = { pollMs: BADGE_POLL_MS, timeoutMs: BADGE_TIMEOUT_MS, afterScreenLoads: true };

export function useBadges(): Badges {
  const partners = useRef<PartnerListRow[]>([]);
  // Partner ids the list did not know after it was loaded again for them.
  const unknown = useRef(new Set<string>());
  const previousIds = useRef<Set<string> | null>(null);
  const notifying = useRef(Promise.resolve());

  const requests = useResource<RequestRow[]>(() => requestsApi.list(), [], polled);
  useEffect(() => {
    const list = requests.data;
    if (!list) return;
    // One poll's notifications after the other, each against the ids before it.
    notifying.current = notifying.current
      .then(async () => {
        const known = (id: string) => partners.current.some((p) => p.id === id);
        // A practice added since the list was loaded: load it again, once per
        // id (the first poll notifies nothing, so it need not).
        const fresh = list.map((r) => r.partner_id).filter((id) => !known(id) && !unknown.current.has(id));
        if (previousIds.current && fresh.length > 0) {
          try {
            partners.current = await partnerList.all();
            for (const id of fresh) if (!known(id)) unknown.current.add(id);
          } catch {
            // The next poll asks again.
          }
        }
        previousIds.current = await notifyNewRequests(list, previousIds.current, (id) =>
          partners.current.find((p) => p.id === id)?.name,
        );
      })
      .catch(() => undefined);
  }, [requests.data]);

  const insurance = useResource(
    async () => (await patientsApi.listAll()).filter((p) => p.versicherung_status === 'angefordert').length,
    [],
    polled,
  );
  const messages = useResource(
    async () => (await kommunikationApi.list()).reduce((sum, t) => sum + (t.ungelesen_anzahl ?? 0), 0),
    [],
    polled,
  );
  const proposals = useResource(
    async () => {
      const now = new Date();
      const list = await kalenderApi.list(addDays(now, -90).toISOString(), addDays(now, 90).toISOString());
      return list.filter((t) => t.status === 'vorgeschlagen' && t.vorgeschlagen_von === 'praxis').length;
    },
    [],
    polled,
  );

  const { refresh: refreshMessages } = messages;
  const { refresh: refreshProposals } = proposals;
  useEffect(() => {
    const stop = onBadgeRefresh(() => {
      void refreshMessages();
      void refreshProposals();
    });
    return stop;
  }, [refreshMessages, refreshProposals]);

  const all = [requests, insurance, messages, proposals] as Resource<unknown>[];
  const offline = all.every((r) => r.offline);

  // The partners' names for the notifications: at opening, and again once the
  // server is back, should the first load have missed it.
  useEffect(() => {
    if (offline) return;
    partnerList.all().then(
      (list) => (partners.current = list),
      () => undefined,
    );
  }, [offline]);

  const count = (r: Resource<number>) => r.data ?? 0;
  return {
    counts: {
      requests: requests.data ? requests.data.filter(isOpenRequest).length : 0,
      insurance: count(insurance),
      messages: count(messages),
      proposals: count(proposals),
    },
    stale: {
      requests: requests.error !== null,
      insurance: insurance.error !== null,
      messages: messages.error !== null,
      proposals: proposals.error !== null,
    },
    offline,
  };
}
