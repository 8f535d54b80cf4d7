// The inbox: the open drafts, the filters and the requests in the chosen view,
// and an administrator's selection and deletion of requests.
import { useMemo, useState } from 'react';
import { EmptyState, ErrorBox, Loaded, LoadingText, useConfirm } from '../../components';
import { isOpenRequest, priorityBucket } from '../../lib/requestRules';
import { FlatOrPriority } from './FlatOrPriority';
import { InboxHeader } from './InboxHeader';
import { quarterOptions } from '../../lib/periods';
import type { RowActions } from './GroupList';
import { INITIAL_FILTER, filterRequests, tabCounts, type InboxFilter } from './inboxFilters';
import { InboxFilterBar, type InboxView } from './InboxFilterBar';
import { OpenDrafts } from './OpenDrafts';
import { SelectionBar } from './SelectionBar';
import { useInbox } from './useInbox';
import { useInboxSelection } from './useInboxSelection';

export function InboxScreen() {
  const inbox = useInbox();
  const selection = useInboxSelection(inbox.requestIds);
  const { confirm, dialog } = useConfirm();
  const [filter, setFilter] = useState<InboxFilter>(INITIAL_FILTER);
  const [view, setView] = useState<InboxView>('inbox');

  const requests = inbox.lists.data?.requests;
  const shown = useMemo(
    () => (requests ? filterRequests(requests, view === 'inbox' ? { ...filter, order: 'dringend' } : filter, inbox.mine) : []),
    [requests, filter, view, inbox.mine],
  );
  const urgentOpen = useMemo(() => (requests ?? []).filter((r) => isOpenRequest(r) && priorityBucket(r) === 'dringend').length, [requests]);
  // Worked out once per answer, not at every selection or keystroke.
  const counts = useMemo(() => tabCounts(requests ?? []), [requests]);
  const quarters = useMemo(() => quarterOptions(requests ?? []), [requests]);

  // A failed "Erneut anfordern" or deletion takes the place of the list.
  const fatal = inbox.againFailure ?? selection.failure;
  const refresh = inbox.lists.refresh;
  const actions: RowActions = useMemo(
    () => ({
      partnerName: inbox.partnerName,
      responsibleName: inbox.responsibleName,
      selectable: inbox.isAdmin,
      selected: selection.selected,
      onToggle: selection.toggle,
      onFlip: selection.flip,
      onRequestAgain: inbox.orderAgain,
      onChanged: () => void refresh(),
    }),
    [inbox.partnerName, inbox.responsibleName, inbox.isAdmin, selection.selected, selection.toggle, selection.flip, inbox.orderAgain, refresh],
  );

  const header = <InboxHeader urgentOpen={urgentOpen} />;
  if (fatal) return <>{header}<ErrorBox message={fatal} /></>;
  if (inbox.lists.loading && !inbox.lists.error) return <>{header}<LoadingText /></>;
  // Said when nothing came yet; a later poll that fails keeps the list as it
  // was, without a word, as the next comes in 3 seconds.
  if (!inbox.lists.data) return <>{header}<Loaded of={inbox.lists}>{null}</Loaded></>;
  const { partners, drafts } = inbox.lists.data;

  async function removeChosen() {
    const ids = selection.chosen;
    const yes = await confirm({ title: `${ids.length} Bestellung(en) wirklich unwiderruflich löschen?`, confirmLabel: 'Löschen', danger: true });
    if (!yes) return;
    if (await selection.remove(ids)) void inbox.lists.reload();
  }

  return (
    <div className="space-y-4">
      {header}
      <OpenDrafts drafts={drafts} partnerName={inbox.partnerName} />
      <InboxFilterBar
        filter={filter}
        onChange={(change) => setFilter((f) => ({ ...f, ...change }))}
        counts={counts}
        partners={partners}
        quarters={quarters}
        view={view}
        onView={setView}
      />
      {inbox.isAdmin && (
        <SelectionBar count={selection.chosen.length} deleting={selection.deleting} onClear={selection.clear} onDelete={removeChosen} />
      )}
      {shown.length === 0 ? (
        <EmptyState title="Keine Bestellungen" hint="Für diesen Filter gibt es keine Einträge." />
      ) : (
        <FlatOrPriority view={view} requests={shown} actions={actions} pageKey={JSON.stringify(filter)} />
      )}
      {dialog}
    </div>
  );
}
