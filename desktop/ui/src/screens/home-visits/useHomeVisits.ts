// The home visits and the practices, loaded together on opening and every
// 15 s while the screen is shown; a failed load keeps both as they were.
import { useMemo, useState } from 'react';
import { hausbesucheApi, partnerList } from '../../api';
import { useResource } from '../../hooks/useResource';
import { practiceNameOf } from '../../lib/people';
import { DEFAULT_FILTER, visibleVisits, visitCounters, type VisitFilter } from './visitRules';

export const VISITS_POLL_MS = 15_000;
export const VISITS_FAILED = 'Hausbesuche konnten nicht geladen werden.';

export function useHomeVisits() {
  const data = useResource(
    async () => {
      const [visits, practices] = await Promise.all([hausbesucheApi.list(), partnerList.practices()]);
      return { visits, practices };
    },
    [],
    { pollMs: VISITS_POLL_MS, fallback: VISITS_FAILED, fixedError: true },
  );
  const [filter, setFilter] = useState<VisitFilter>(DEFAULT_FILTER);
  const visits = data.data?.visits;
  const practices = useMemo(() => data.data?.practices ?? [], [data.data]);
  const nameOf = useMemo(() => (id: string) => practiceNameOf(practices, id), [practices]);
  const shown = useMemo(() => visibleVisits(visits ?? [], filter, nameOf), [visits, filter, nameOf]);
  const counters = useMemo(() => visitCounters(visits ?? []), [visits]);
  return {
    loaded: data.data !== undefined || data.error !== null,
    // The visits' load, for what the screen says of it.
    list: data,
    visits: visits ?? [],
    practices,
    nameOf,
    shown,
    counters,
    filter,
    setFilter,
    refresh: data.refresh,
  };
}
