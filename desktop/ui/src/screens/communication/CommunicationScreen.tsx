// "Kommunikation": the conversations with the partner practices as a list
// beside the open one, and a new general conversation.
import { useState } from 'react';
import { MessageSquare, Plus } from 'lucide-react';
import { Button, Loaded, LoadingText } from '../../components';
import type { ScreenProps } from '../../lib/router';
import { NewThreadDialog } from './NewThreadDialog';
import { ThreadList } from './ThreadList';
import { practiceNameOf } from '../../lib/people';
import { ThreadView } from './ThreadView';
import { useCommunication } from './useCommunication';

export function CommunicationScreen({ query }: ScreenProps) {
  const s = useCommunication(query);
  const [composing, setComposing] = useState(false);
  if (!s.loaded) return <LoadingText />;
  const nameOf = (id: string) => practiceNameOf(s.practices, id);
  return (
    <div className="flex h-[calc(100vh-4rem)] flex-col">
      <header className="mb-4 flex items-start justify-between gap-4">
        <div>
          <h1 className="text-2xl font-semibold text-slate-900">Kommunikation</h1>
          <p className="mt-1 text-sm text-slate-500">
            Alle Unterhaltungen mit Ihren Partnerpraxen an einem Ort
            {s.unread > 0 && <span className="text-brand" data-testid="unread-total"> · {s.unread} ungelesen</span>}
          </p>
        </div>
        <Button onClick={() => setComposing(true)}>
          <Plus aria-hidden className="h-4 w-4" />
          Neue Nachricht
        </Button>
      </header>
      <Loaded of={s.list} className="mb-4">
        <div className="flex min-h-0 flex-1 overflow-hidden rounded-xl border border-slate-200 bg-white">
          <div className={`w-full border-r border-slate-100 md:block md:w-80 md:shrink-0 ${s.openId ? 'hidden' : ''}`}>
            <ThreadList
              threads={s.shown}
              filter={s.filter}
              onFilter={s.setFilter}
              practices={s.practices}
              practiceName={nameOf}
              openId={s.openId}
              onOpen={s.open}
            />
          </div>
          <div className={`min-w-0 flex-1 md:block ${s.openId ? '' : 'hidden'}`}>
            {s.openId ? (
              // A view of its own per thread: nothing typed or failed in one shows in another.
              <ThreadView
                key={s.openId}
                id={s.openId}
                listed={s.openRow}
                asked={s.asked}
                draft={s.draftOf(s.openId)}
                practiceName={nameOf}
                onClose={() => s.setOpenId(null)}
                onChanged={s.refresh}
              />
            ) : (
              <div className="flex h-full flex-col items-center justify-center gap-2 text-slate-400">
                <MessageSquare aria-hidden className="h-8 w-8" />
                Unterhaltung auswählen
              </div>
            )}
          </div>
        </div>
      </Loaded>
      {composing && (
        <NewThreadDialog
          practices={s.practices}
          onClose={() => setComposing(false)}
          onStarted={(id) => {
            setComposing(false);
            void s.refresh();
            s.setOpenId(id);
          }}
        />
      )}
    </div>
  );
}
