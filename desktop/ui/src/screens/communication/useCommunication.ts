// The threads and the practices, loaded together on opening and every 15 s
// while the screen is shown; a failed load keeps both. The open thread comes
// from a row, the address's `thread` (taken once, then removed from the
// address) or a thread just started; its conversation follows what the
// loads show of it (useThread). Each thread's unsent text stays with it
// for the login session, also while another screen is shown.
import { useEffect, useMemo, useState } from 'react';
import { kommunikationApi, partnerList } from '../../api';
import { useAction } from '../../hooks/useAction';
import { useKeptState } from '../../hooks/useKeptState';
import { useResource } from '../../hooks/useResource';
import { replaceRoute } from '../../lib/router';
import { DEFAULT_THREAD_FILTER, unreadTotal, visibleThreads, type ThreadFilter } from './threadRules';
import { SEND_FAILED } from './useThread';

export const THREADS_POLL_MS = 15_000;

const NO_DRAFTS: ReadonlyMap<string, string> = new Map();

export const PRACTICE_MISSING = 'Bitte wählen Sie eine Arztpraxis.';
export const SUBJECT_MISSING = 'Bitte geben Sie einen Betreff ein.';
export const TEXT_MISSING = 'Bitte schreiben Sie eine Nachricht.';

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
  // How often the open thread was selected again: each time it loads anew.
  const [asked, setAsked] = useState(0);
  const open = (id: string) => (id === openId ? setAsked((n) => n + 1) : setOpenId(id));
  const [filter, setFilter] = useState<ThreadFilter>(DEFAULT_THREAD_FILTER);
  const [drafts, setDrafts] = useKeptState('kommunikation.entwuerfe', NO_DRAFTS);
  const draftOf = (id: string) => ({
    text: drafts.get(id) ?? '',
    setText: (text: string) =>
      setDrafts((all) => {
        const next = new Map(all);
        if (text) next.set(id, text);
        else next.delete(id);
        return next.size > 0 ? next : NO_DRAFTS;
      }),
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
    // The threads' load, for what the screen says of it.
    list: data,
    threads,
    practices,
    shown: useMemo(() => visibleThreads(threads, filter, practices), [threads, filter, practices]),
    unread: unreadTotal(threads),
    filter,
    setFilter,
    openId,
    setOpenId,
    open,
    asked,
    // The open thread's row as the newest load has it.
    openRow: threads.find((t) => t.id === openId),
    draftOf,
    refresh: data.refresh,
  };
}

// "Neue Nachricht": the practice, subject and text of a new general
// conversation, and its start.
export function useNewThread(practices: readonly { id: string; name: string }[], onStarted: (threadId: string) => void) {
  const [preset] = useState(practices.length === 1 ? practices[0].id : '');
  const [partnerId, setPartnerId] = useState(preset);
  const [titel, setTitel] = useState('');
  const [text, setText] = useState('');
  const action = useAction('Nachricht gesendet.');
  const send = () =>
    action.run(async (write) => {
      const thread = await kommunikationApi.allgemeinenThreadStarten(partnerId, titel.trim(), text.trim(), write());
      onStarted(thread.id);
    }, SEND_FAILED);
  return {
    partnerId,
    setPartnerId,
    titel,
    setTitel,
    text,
    setText,
    sending: action.busy,
    error: action.error,
    changed: partnerId !== preset || titel !== '' || text !== '',
    // What keeps "Senden" off, in the order of the fields.
    missing: !partnerId ? PRACTICE_MISSING : !titel.trim() ? SUBJECT_MISSING : !text.trim() ? TEXT_MISSING : null,
    canSend: !action.busy && !!partnerId && !!titel.trim() && !!text.trim(),
    send,
  };
}
