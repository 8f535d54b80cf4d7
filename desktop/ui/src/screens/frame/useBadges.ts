// The sidebar's four counters, each on its own 15 s timer; a failed load keeps
// the previous number. The open-request poll also feeds the notifications.
import { useEffect, useRef, useState } from 'react';
import { kalenderApi, kommunikationApi } from '../../api/care';
import { requestsApi } from '../../api/orders';
import { partnersApi } from '../../api/partners';
import { patientsApi } from '../../api/patients';
import type { PartnerListRow } from '../../api/types';
import { notifyNewRequests } from '../../lib/notifications';
import { isOpenRequest } from '../../lib/requestRules';

export const BADGE_POLL_MS = 15_000;
const DAY_MS = 86_400_000;

export interface Badges {
  requests: number;
  insurance: number;
  messages: number;
  proposals: number;
}

function usePolled(load: () => Promise<number>, set: (n: number) => void) {
  const loadRef = useRef(load);
  loadRef.current = load;
  useEffect(() => {
    let stopped = false;
    const run = () =>
      loadRef.current().then(
        (n) => {
          if (!stopped) set(n);
        },
        () => undefined,
      );
    run();
    const timer = setInterval(run, BADGE_POLL_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [set]);
}

export function useBadges(): Badges {
  const [requests, setRequests] = useState(0);
  const [insurance, setInsurance] = useState(0);
  const [messages, setMessages] = useState(0);
  const [proposals, setProposals] = useState(0);
  const partners = useRef<PartnerListRow[]>([]);
  const previousIds = useRef<Set<string> | null>(null);

  useEffect(() => {
    partnersApi.list().then(
      (list) => (partners.current = list),
      () => (partners.current = []),
    );
  }, []);

  usePolled(async () => {
    const list = await requestsApi.list();
    previousIds.current = await notifyNewRequests(list, previousIds.current, (id) =>
      partners.current.find((p) => p.id === id)?.name,
    );
    return list.filter(isOpenRequest).length;
  }, setRequests);

  usePolled(async () => (await patientsApi.listAll()).filter((p) => p.versicherung_status === 'angefordert').length, setInsurance);

  usePolled(
    async () => (await kommunikationApi.list()).reduce((sum, t) => sum + (t.ungelesen_anzahl ?? 0), 0),
    setMessages,
  );

  usePolled(async () => {
    const now = Date.now();
    const list = await kalenderApi.list(new Date(now - 90 * DAY_MS).toISOString(), new Date(now + 90 * DAY_MS).toISOString());
    return list.filter((t) => t.status === 'vorgeschlagen' && t.vorgeschlagen_von === 'praxis').length;
  }, setProposals);

  return { requests, insurance, messages, proposals };
}
