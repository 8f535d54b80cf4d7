// The conversations, filtered by text, kind of matter and practice, latest
// first, each with its last message and its unread count; fifty a page, in a
// pane that scrolls by itself.
import type { ThreadListReply } from '../../api/types';
import { EmptyText, IsolatedText, PagedList, PartnerPicker, SearchInput, SelectField } from '../../components';
import { formatRelative } from '../../lib/format';
import { VORGANG_TYP_LABELS } from '../../lib/labels';
import { ALL, threadPeopleParts, type ThreadFilter } from './threadRules';

const hidden = (label: string) => <span className="sr-only">{label}</span>;

export function ThreadList({
  threads,
  filter,
  onFilter,
  practices,
  practiceName,
  openId,
  onOpen,
}: {
  threads: readonly ThreadListReply[];
  filter: ThreadFilter;
  onFilter: (f: ThreadFilter) => void;
  practices: readonly { id: string; name: string }[];
  practiceName: (partnerId: string) => string;
  openId: string | null;
  onOpen: (id: string) => void;
}) {
  const set = (patch: Partial<ThreadFilter>) => onFilter({ ...filter, ...patch });
  return (
    <div className="flex h-full min-h-0 flex-col">
      <div className="space-y-2 border-b border-slate-100 p-3">
        <SearchInput value={filter.search} onChange={(search) => set({ search })} />
        <SelectField
          label={hidden('Vorgang')}
          value={filter.typ}
          onChange={(typ) => set({ typ })}
          options={[{ value: ALL, label: 'Alle Vorgänge' }, ...Object.entries(VORGANG_TYP_LABELS).map(([value, label]) => ({ value, label }))]}
        />
        {practices.length > 1 && (
          <PartnerPicker
            partners={practices}
            value={filter.partnerId}
            onChange={(partnerId) => set({ partnerId })}
            label="Praxis"
            hideLabel
            allLabel="Alle Praxen"
            allValue={ALL}
          />
        )}
      </div>
      {threads.length === 0 ? (
        <EmptyText className="p-4 text-sm text-slate-500">Keine Unterhaltungen.</EmptyText>
      ) : (
        <div className="min-h-0 flex-1 overflow-y-auto pb-2">
          {/* Another filter or search starts again at the first page. */}
          <PagedList key={JSON.stringify(filter)} items={threads} label="Unterhaltungen" navClassName="px-3">
            {(rows) => (
              <ul data-testid="thread-list">
                {rows.map((t) => {
                  const unread = t.ungelesen_anzahl > 0;
                  return (
                    <li key={t.id}>
                      <button
                        type="button"
                        aria-current={t.id === openId ? 'true' : undefined}
                        onClick={() => onOpen(t.id)}
                        className={`flex w-full items-start justify-between gap-2 border-b border-slate-50 px-3 py-2 text-left hover:bg-slate-50 ${
                          t.id === openId ? 'bg-blue-50' : ''
                        }`}
                      >
                        <div className="min-w-0">
                          <div className={`truncate text-sm ${unread ? 'font-bold text-slate-900' : 'text-slate-800'}`}>{t.titel}</div>
                          <div className="truncate text-xs text-slate-500">
                            <IsolatedText parts={threadPeopleParts(practiceName(t.partner_id), t)} />
                          </div>
                          {t.letzte_nachricht && <div className="truncate text-xs text-slate-400">{t.letzte_nachricht}</div>}
                        </div>
                        <div className="flex shrink-0 flex-col items-end gap-1">
                          {t.letzte_nachricht_am && <span className="text-xs text-slate-400">{formatRelative(t.letzte_nachricht_am)}</span>}
                          {unread && (
                            <span data-testid="unread" className="flex h-5 min-w-[1.25rem] items-center justify-center rounded-full bg-brand px-1 text-xs text-white">
                              {t.ungelesen_anzahl}
                            </span>
                          )}
                        </div>
                      </button>
                    </li>
                  );
                })}
              </ul>
            )}
          </PagedList>
        </div>
      )}
    </div>
  );
}
