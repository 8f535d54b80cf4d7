// The threads and the practices, loaded together on opening and every 15 s
// while the screen is shown; a failed load keeps both. The open thread comes
// from a row, the address's `thread` (taken once, then removed from the
// address) or a thread just started. Each thread's unsent text stays with it
// while the screen is shown.
import { useEffect, useMemo, useState } from 'react';
import { kommunikationApi, partnerList } from '../../api';
import { useAction } from '../../hooks/useAction';
import { useResource } from '../../hooks/useResource';
import { replaceRoute } from '../../lib/router';
import { DEFAULT_THREAD_FILTER, unreadTotal, visibleThreads, type ThreadFilter } from './threadRules';

export const THREADS_POLL_MS = 15_000;

export function useCommunication(query: URLSearchParams) {
  const data = useResource(
    async () => {
      const [threads, practices] = await Promise.all([kommunikationApi.list(), partnerList.practices()]);
      return { threads, practices };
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

// "Neue Nachricht": the practice, subject and text of a new general
// conversation, and its start.
export function useNewThread(practices: readonly { id: string; name: string }[], onStarted: (threadId: string) => void) {
  const [partnerId, setPartnerId] = useState(practices.length === 1 ? practices[0].id : '');
  const [titel, setTitel] = useState('');
  const [text, setText] = useState('');
  const action = useAction();
  const send = () =>
    action.run(async () => {
      const thread = await kommunikationApi.allgemeinenThreadStarten(partnerId, titel.trim(), text.trim());
      onStarted(thread.id);
    }, 'Nachricht konnte nicht gesendet werden.');
  return {
    partnerId,
    setPartnerId,
    titel,
    setTitel,
    text,
    setText,
    sending: action.busy,
    error: action.error,
    canSend: !action.busy && !!partnerId && !!titel.trim() && !!text.trim(),
    send,
  };
}
