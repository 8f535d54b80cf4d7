// One open conversation: loaded when its id changes, after a message was
// sent, and whenever the thread list's newest load shows more of the thread
// than the conversation (the partner answered) or the person selects the
// open thread again; those loads are quiet, so the messages, the place the
// person scrolled to and the text being typed stay. Loading marks it read on
// the server, so the list and the sidebar count again at once. The text being
// typed is the thread's own draft, kept by the screen per thread; a failed
// send's error belongs to this view, which the screen renders anew for each
// thread.
import { useEffect, useRef } from 'react';
import { kommunikationApi } from '../../api';
import type { ThreadListReply } from '../../api/types';
import { useAction } from '../../hooks/useAction';
import { useResource } from '../../hooks/useResource';
import { requestBadgeRefresh } from '../../lib/badgeRefresh';
import { rowShowsMore } from './threadRules';

export const SEND_FAILED = 'Nachricht konnte nicht gesendet werden.';

export interface Draft {
  text: string;
  setText: (text: string) => void;
}

// `listed`: the thread's row as the list's newest load has it; `asked`
// counts the times the open thread was selected again.
export function useThread(
  id: string,
  onRead: () => void,
  { text, setText }: Draft,
  listed?: Pick<ThreadListReply, 'updated_at' | 'ungelesen_anzahl'>,
  asked = 0,
) {
  const conversation = useResource(
    async () => {
      const detail = await kommunikationApi.get(id);
      onRead();
      requestBadgeRefresh();
      return detail;
    },
    [id],
    { fallback: 'Unterhaltung konnte nicht geladen werden.', fixedError: true },
  );
  const { refresh } = conversation;

  // Each new state of the row is looked at once: a row that keeps showing
  // unread messages (the marking failed) asks for no load after load.
  const rowState = listed ? `${listed.updated_at} ${listed.ungelesen_anzahl}` : null;
  const shownThread = conversation.data?.thread;
  const shownRef = useRef(shownThread);
  shownRef.current = shownThread;
  useEffect(() => {
    const shown = shownRef.current;
    if (listed && shown && rowShowsMore(listed, shown)) void refresh();
    // `listed` is what `rowState` stands for.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [rowState, refresh]);

  const firstAsked = useRef(asked);
  useEffect(() => {
    if (asked !== firstAsked.current) void refresh();
  }, [asked, refresh]);

  const sending = useAction('Nachricht gesendet.');

  async function send() {
    const message = text.trim();
    if (!message || sending.busy) return;
    await sending.run(async (write) => {
      await kommunikationApi.senden(id, message, write());
      setText('');
      await conversation.refresh();
    }, SEND_FAILED);
  }

  return { conversation, text, setText, sending: sending.busy, error: sending.error, send };
}
