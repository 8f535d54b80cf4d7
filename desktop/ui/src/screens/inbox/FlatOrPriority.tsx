// The inbox's requests in the view chosen: by priority, or as one list with
// collective orders together.
import type { RequestListItem } from '../../api/types';
import { GroupList, type RowActions } from './GroupList';
import type { InboxView } from './InboxFilterBar';
import { PriorityView } from './PriorityView';

export function FlatOrPriority({ view, requests, actions }: { view: InboxView; requests: RequestListItem[]; actions: RowActions }) {
  return view === 'inbox' ? <PriorityView requests={requests} actions={actions} /> : <GroupList requests={requests} actions={actions} />;
}
