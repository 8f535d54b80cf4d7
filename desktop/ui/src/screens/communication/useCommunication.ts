// The threads and the practices, loaded together on opening and every 15 s
// while the screen is shown; a failed load keeps both. The open thread comes
// from a row, the address's `thread` (taken once, then removed from the
// address) or a thread just started. Each thread's unsent text stays with it
// while the screen is shown.
import { useEffect, useMemo, useState } from 'react';
import { kommunikationApi, partnersApi } from '../../api';
import { isPractice } from '../../components';
import { useResource } from '../../hooks/useResource';
import { replaceRoute } from '../../lib/router';
import { DEFAULT_THREAD_FILTER, unreadTotal, visibleThreads, type ThreadFilter } from './threadRules';

export const THREADS_POLL_MS = 15_000;

export function useCommunication(query: URLSearchParams) {
  const data = useResource(
    async () => {
      const [threads, partners] = await Promise.all([kommunikationApi.list(), partnersApi.list()]);
      return { threads, practices: partners.filter(isPractice).map((p) => ({ id: p.id, name: p.name })) };
    },
    [],
    { pollMs: THREADS_POLL_MS, fallback: 'Kommunikation konnte nicht geladen werden.', fixedError: true },
  );
  const [openId, setOpenId] = useState<string | null>(() => query.get('thread'));
  const [filter, setFilter] = useState<ThreadFilter>(DEFAULT_THREAD_FILTER);
  const [drafts, setDrafts] = useState<ReadonlyMap<string, string>>(new Map());
  const draftOf = (id: string) => ({
    text: drafts.get(id) ?? '',
    setText: (text: string) => setDrafts((all) => new Map(all).set(id, text)),
  });

  useEffect(() => {
    if (query.get('thread')) {
      setOpenId(query.get('thread'));
      replaceRoute('/kommunikation');
    }
  }, [query]);

  const threads = useMemo(() => data.data?.threads ?? [], [data.data]);
  const practices = useMemo(() => data.data?.practices ?? [], [data.data]);
  return {
    loaded: data.data !== undefined || data.error !== null,
    error: data.error,
    threads,
    practices,
    shown: useMemo(() => visibleThreads(threads, filter, practices), [threads, filter, practices]),
    unread: unreadTotal(threads),
    filter,
    setFilter,
    openId,
    setOpenId,
    draftOf,
    refresh: data.refresh,
  };
}
