// The inbox by priority: a chip per non-empty bucket that scrolls to its
// group, one collapsible group per bucket of the open requests, then the
// finished ones.
import { useRef, useState } from 'react';
import { ChevronDown, ChevronRight } from 'lucide-react';
import type { RequestListItem } from '../../api/types';
import { Chip } from '../../components';
import { PRIORITY_BUCKET_LABELS } from '../../lib/labels';
import { isOpenRequest, PRIORITY_BUCKETS, priorityBucket, type PriorityBucket } from '../../lib/requestRules';
import { GroupList, type RowActions } from './GroupList';

// The requests that wait for the practice start folded away.
const INITIALLY_COLLAPSED: Record<PriorityBucket, boolean> = {
  dringend: false,
  ueberfaellig: false,
  bearbeiten: false,
  wartet: true,
};

// "🔥 Dringend" → ["🔥", "Dringend"]
export function splitBucketLabel(label: string): [icon: string, text: string] {
  const space = label.indexOf(' ');
  return [label.slice(0, space), label.slice(space + 1)];
}

export function bucketRequests(requests: readonly RequestListItem[]) {
  const buckets: Record<PriorityBucket, RequestListItem[]> = { dringend: [], ueberfaellig: [], bearbeiten: [], wartet: [] };
  const done: RequestListItem[] = [];
  for (const r of requests) {
    if (isOpenRequest(r)) buckets[priorityBucket(r)].push(r);
    else done.push(r);
  }
  return { buckets, done };
}

export function PriorityView({ requests, actions, pageKey }: { requests: RequestListItem[]; actions: RowActions; pageKey: string }) {
  const [collapsed, setCollapsed] = useState<Record<PriorityBucket, boolean>>({ ...INITIALLY_COLLAPSED });
  const anchors = useRef<Partial<Record<PriorityBucket, HTMLElement | null>>>({});
  const { buckets, done } = bucketRequests(requests);
  const shown = PRIORITY_BUCKETS.filter((b) => buckets[b].length > 0);

  return (
    <div className="space-y-4">
      <div className="flex flex-wrap gap-2">
        {shown.map((b) => {
          const [icon, text] = splitBucketLabel(PRIORITY_BUCKET_LABELS[b]);
          return (
            <Chip key={b} onClick={() => anchors.current[b]?.scrollIntoView({ behavior: 'smooth', block: 'start' })}>
              {icon} {buckets[b].length} {text}
            </Chip>
          );
        })}
      </div>
      {shown.map((b) => {
        const [icon, text] = splitBucketLabel(PRIORITY_BUCKET_LABELS[b]);
        const isCollapsed = collapsed[b];
        return (
          <section
            key={b}
            ref={(el) => {
              anchors.current[b] = el;
            }}
            aria-label={text}
            // Scrolled to (a chip, another page), the group keeps its header
            // where the header sticks, above its first row, not over it.
            className="scroll-mt-8"
          >
            <h2 data-sticky="" className="sticky top-0 z-10 bg-slate-50 py-1">
              <button
                type="button"
                aria-expanded={!isCollapsed}
                onClick={() => setCollapsed((c) => ({ ...c, [b]: !c[b] }))}
                className="flex items-center gap-2 text-sm font-semibold text-slate-700 focus-visible:outline focus-visible:outline-2 focus-visible:outline-blue-600"
              >
                {isCollapsed ? <ChevronRight aria-hidden className="h-4 w-4" /> : <ChevronDown aria-hidden className="h-4 w-4" />}
                <span aria-hidden>{icon}</span>
                {text}
                <span className="rounded-full bg-slate-200 px-2 text-xs">{buckets[b].length}</span>
              </button>
            </h2>
            {!isCollapsed && <GroupList requests={buckets[b]} actions={actions} pageKey={pageKey} />}
          </section>
        );
      })}
      {done.length > 0 && (
        <section aria-label="Kürzlich erledigt" className="scroll-mt-8">
          <h2
            data-sticky=""
            className="sticky top-0 z-10 flex items-center gap-2 bg-slate-50 py-1 text-sm font-semibold text-slate-700"
            title="Wandert nach der konfigurierten Frist automatisch ins Archiv"
          >
            Kürzlich erledigt
            <span className="rounded-full bg-slate-200 px-2 text-xs">{done.length}</span>
          </h2>
          <GroupList requests={done} actions={actions} pageKey={pageKey} />
        </section>
      )}
    </div>
  );
}
