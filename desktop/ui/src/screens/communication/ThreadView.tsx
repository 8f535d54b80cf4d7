// The open conversation: its head, the messages oldest first, the composer.
// Partner texts are shown as text only.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { ArrowLeft, Send } from 'lucide-react';
import type { ThreadListReply } from '../../api/types';
import { ActionError, EmptyText, IsolatedText, Loaded, LoadingText } from '../../components';
import { formatDate, formatDateTime } from '../../lib/format';
import { labelOf, VORGANG_TYP_LABELS } from '../../lib/labels';
import { isolated } from '../../lib/textParts';
import { arrivedText, threadPeopleParts } from './threadRules';
import { useThread, type Draft } from './useThread';

export function ThreadView({
  id,
  listed,
  asked,
  draft,
  practiceName,
  onClose,
  onChanged,
}: {
  id: string;
  listed?: ThreadListReply;
  asked: number;
  draft: Draft;
  practiceName: (partnerId: string) => string;
  onClose: () => void;
  onChanged: () => void;
}) {
  const t = useThread(id, onChanged, draft, listed, asked);
  const end = useRef<HTMLDivElement>(null);
  // Whether the person reads the newest messages: then a load that brings
  // more shows them; scrolled up to older ones, they stay where they are.
  const atEnd = useRef(true);
  const data = t.conversation.data;
  useEffect(() => {
    if (atEnd.current) end.current?.scrollIntoView({ block: 'end' });
  }, [data]);
  // Messages the partner sent while the thread is open are said aloud; the
  // first load's are there to be read, not announced.
  const known = useRef<{ thread: string; ids: Set<string> } | null>(null);
  const [arrived, setArrived] = useState<{ text: string; round: number } | null>(null);
  useEffect(() => {
    if (!data) return;
    const ids = new Set(data.nachrichten.map((m) => m.id));
    // The thread the data is of: just after a switch it may still be the last one's.
    const thread = data.thread.id;
    const before = known.current?.thread === thread ? known.current.ids : null;
    known.current = { thread, ids };
    const text = before && arrivedText(before, data.nachrichten);
    if (text) setArrived((a) => ({ text, round: (a?.round ?? 0) + 1 }));
  }, [data]);
  const send = () => {
    atEnd.current = true;
    void t.send();
  };
  // The field is as tall as its text, up to 128 px, also when a send or
  // another thread's draft replaces the text.
  const composer = useRef<HTMLTextAreaElement>(null);
  const shown = !!data;
  useLayoutEffect(() => {
    const field = composer.current;
    if (!field) return;
    field.style.height = 'auto';
    field.style.height = `${Math.min(field.scrollHeight, 128)}px`;
  }, [t.text, shown]);

  if (t.conversation.loading || (!data && !t.conversation.error)) return <LoadingText />;
  if (!data) return <div className="p-4"><Loaded of={t.conversation}>{null}</Loaded></div>;

  const thread = data.thread;
  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="thread-view">
      <header className="flex items-start gap-2 border-b border-slate-100 px-4 py-3">
        <button type="button" aria-label="Zurück" onClick={onClose} className="mt-1 text-slate-500 md:hidden">
          <ArrowLeft aria-hidden className="h-4 w-4" />
        </button>
        <div className="min-w-0">
          <h2 className="font-semibold text-slate-900">
            <bdi>{thread.titel}</bdi>{' '}
            <span className="ml-1 rounded bg-slate-100 px-1.5 py-0.5 text-xs font-normal text-slate-600">
              {labelOf(VORGANG_TYP_LABELS, thread.vorgang_typ)}
            </span>
          </h2>
          <p className="text-sm text-slate-500">
            <IsolatedText
              parts={[
                ...threadPeopleParts(practiceName(thread.partner_id), thread),
                ...((thread.patient_last_name || thread.patient_first_name) && thread.patient_dob ? [` (geb. ${formatDate(thread.patient_dob)})`] : []),
              ]}
            />
          </p>
        </div>
      </header>
      {/* A Tab stop of its own, so that the keys scroll back through a long conversation. */}
      <div
        tabIndex={0}
        role="region"
        aria-label="Nachrichten"
        className="min-h-0 flex-1 space-y-3 overflow-y-auto bg-slate-50 p-4 focus-visible:outline focus-visible:outline-2 focus-visible:-outline-offset-2 focus-visible:outline-blue-600"
        data-testid="messages"
        onScroll={(e) => {
          const el = e.currentTarget;
          atEnd.current = el.scrollHeight - el.scrollTop - el.clientHeight < 48;
        }}
      >
        {/* A later load that failed leaves the conversation as last loaded. */}
        <Loaded of={t.conversation}>
          {data.nachrichten.length === 0 && <EmptyText className="text-center text-sm text-slate-500">Noch keine Nachrichten. Schreiben Sie die erste.</EmptyText>}
          {data.nachrichten.map((m) => {
            const own = m.richtung === 'eigene';
            return (
              <div key={m.id} className={`flex ${own ? 'justify-end' : 'justify-start'}`}>
                <div
                  data-testid="message"
                  className={`max-w-[75%] whitespace-pre-wrap break-words rounded-2xl px-3 py-2 text-sm ${
                    own ? 'bg-brand text-white' : 'border border-slate-200 bg-white text-slate-800'
                  }`}
                >
                  {m.text}
                  <div className={`mt-1 text-xs ${own ? 'text-white' : 'text-slate-400'}`}>
                    <IsolatedText parts={[own ? 'Sie' : isolated(m.gesendet_von), ` · ${formatDateTime(m.gesendet_am)}`]} />
                  </div>
                </div>
              </div>
            );
          })}
        </Loaded>
        <div ref={end} />
      </div>
      <div role="status" aria-live="polite" aria-atomic="true" className="sr-only" data-testid="arrived">
        {arrived && <span key={arrived.round}>{arrived.text}</span>}
      </div>
      {/* A failed send is said above the field it was typed in, which keeps the text. */}
      <ActionError message={t.error} className="px-3 pt-3" />
      <div className="flex items-end gap-2 border-t border-slate-100 p-3">
        <textarea
          ref={composer}
          rows={1}
          aria-label="Nachricht"
          placeholder="Nachricht schreiben…"
          className="max-h-32 min-h-[2.5rem] flex-1 resize-none rounded-lg border border-slate-300 px-3 py-2 text-sm"
          value={t.text}
          onChange={(e) => t.setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey) {
              e.preventDefault();
              send();
            }
          }}
        />
        <button
          type="button"
          aria-label="Senden"
          // Why it is off, on pointing at it.
          title={t.text.trim() ? undefined : 'Bitte zuerst eine Nachricht schreiben.'}
          disabled={t.sending || !t.text.trim()}
          onClick={send}
          className="flex h-10 w-10 items-center justify-center rounded-full bg-brand text-white disabled:opacity-50"
        >
          {t.sending ? '…' : <Send aria-hidden className="h-4 w-4" />}
        </button>
      </div>
    </div>
  );
}
