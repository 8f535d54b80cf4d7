// One open conversation: loaded when its id changes and after a message was
// sent. Loading marks it read on the server, so the list and the sidebar
// count again at once. The text being typed is the thread's own draft, kept
// by the screen per thread; a failed send's error belongs to this view, which
// the screen renders anew for each thread.
import { useState } from 'react';
import { kommunikationApi } from '../../api';
import { errorText } from '../../api/client';
import { useResource } from '../../hooks/useResource';
import { requestBadgeRefresh } from '../../lib/badgeRefresh';

export interface Draft {
  text: string;
  setText: (text: string) => void;
}

export function useThread(id: string, onRead: () => void, { text, setText }: Draft) {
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
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);

  async function send() {
    const message = text.trim();
    if (!message || sending) return;
    setSending(true);
    setError(null);
    try {
      await kommunikationApi.senden(id, message);
      setText('');
      await conversation.refresh();
    } catch (e) {
      setError(errorText(e, 'Nachricht konnte nicht gesendet werden.'));
    } finally {
      setSending(false);
    }
  }

  return { conversation, text, setText, sending, error, send };
}
