// The sidebar's four counters, each polled on its own 15 s timer; a failed load
// keeps the previous number. The open-request poll also feeds the
// notifications.
import { useEffect, useRef } from 'react';
import { kalenderApi, kommunikationApi } from '../../api/care';
import { requestsApi } from '../../api/orders';
import { partnersApi } from '../../api/partners';
import { patientsApi } from '../../api/patients';
import type { PartnerListRow, RequestRow } from '../../api/types';
import { addDays } from '../../lib/calendar';
import { notifyNewRequests } from '../../lib/notifications';
import { isOpenRequest } from '../../lib/requestRules';
import { useResource, type Resource } from '../../lib/useResource';

export const BADGE_POLL_MS = 15_000;

export type BadgeKey = 'requests' | 'insurance' | 'messages' | 'proposals';

export type Badges = Record<BadgeKey, number>;

const polled = { pollMs: BADGE_POLL_MS };

export function useBadges(): Badges {
  const partners = useRef<PartnerListRow[]>([]);
  const previousIds = useRef<Set<string> | null>(null);
  const notifying = useRef(Promise.resolve());

  useEffect(() => {
    partnersApi.list().then(
      (list) => (partners.current = list),
      () => (partners.current = []),
    );
  }, []);

  const requests = useResource<RequestRow[]>(() => requestsApi.list(), [], polled);
  useEffect(() => {
    const list = requests.data;
    if (!list) return;
    // One poll's notifications after the other, each against the ids before it.
    notifying.current = notifying.current
      .then(async () => {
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

  const count = (r: Resource<number>) => r.data ?? 0;
  return {
    requests: requests.data ? requests.data.filter(isOpenRequest).length : 0,
    insurance: count(insurance),
    messages: count(messages),
    proposals: count(proposals),
  };
}
