// Requests grouped by collective order: a group of one as a row, a larger one
// as a batch card; fifty of them a page, as the inbox can hold a request of
// every patient. A collective order is never split across pages.
import type { RequestListItem } from '../../api/types';
import { PagedList } from '../../components';
import { BatchCard } from './BatchCard';
import { groupByBatch } from './groupByBatch';
import { RequestListRow } from './RequestListRow';

export interface RowActions {
  partnerName: (id: string) => string;
  responsibleName: (request: RequestListItem) => string | null;
  selectable: boolean;
  selected: ReadonlySet<string>;
  onToggle: (id: string) => void;
  onFlip: (ids: string[]) => void;
  onRequestAgain: (request: RequestListItem) => void;
  onChanged: () => void;
}

export function GroupList({ requests, actions, pageKey }: { requests: RequestListItem[]; actions: RowActions; pageKey: string }) {
  return (
    // Another filter or search starts again at the first page.
    <PagedList key={pageKey} items={groupByBatch(requests)} label="Einträge">
      {(groups) => (
        <ul data-testid="request-entries" className="space-y-2">
          {groups.map((group) =>
            group.requests.length === 1 ? (
              <RequestListRow
                key={group.key}
                request={group.requests[0]}
                partnerName={actions.partnerName(group.requests[0].partner_id)}
                responsibleName={actions.responsibleName(group.requests[0])}
                selectable={actions.selectable}
                selected={actions.selected.has(group.requests[0].id)}
                onToggle={actions.onToggle}
                onRequestAgain={actions.onRequestAgain}
              />
            ) : (
              <BatchCard
                key={group.key}
                requests={group.requests}
                partnerName={actions.partnerName(group.requests[0].partner_id)}
                selectable={actions.selectable}
                selected={actions.selected}
                onFlip={actions.onFlip}
                onChanged={actions.onChanged}
              />
            ),
          )}
        </ul>
      )}
    </PagedList>
  );
}
