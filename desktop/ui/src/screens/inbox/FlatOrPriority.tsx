// The inbox's requests in the view chosen: by priority, or as one list with
// collective orders together.
import type { RequestListItem } from '../../api/types';
import { GroupList, type RowActions } from './GroupList';
import type { InboxView } from './InboxFilterBar';
import { PriorityView } from './PriorityView';

export function FlatOrPriority({
  view,
  requests,
  actions,
  pageKey,
}: {
  view: InboxView;
  requests: RequestListItem[];
  actions: RowActions;
  // Changes with the filter and search, which start the lists at their first page again.
  pageKey: string;
}) {
  return view === 'inbox' ? (
    <PriorityView requests={requests} actions={actions} pageKey={pageKey} />
  ) : (
    <GroupList requests={requests} actions={actions} pageKey={pageKey} />
  );
}
