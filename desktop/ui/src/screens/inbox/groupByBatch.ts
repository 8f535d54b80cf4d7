// Requests of one collective order belong together: the same `batch_id` makes
// one group, a request without one is a group of its own. Groups keep the
// order of their first member, and members keep their order inside a group.

interface Batched {
  id: string;
  batch_id: string | null;
}

export interface BatchGroup<R extends Batched> {
  key: string;
  requests: R[];
}

export function groupByBatch<R extends Batched>(requests: readonly R[]): BatchGroup<R>[] {
  const groups: BatchGroup<R>[] = [];
  const byBatch = new Map<string, BatchGroup<R>>();
  for (const request of requests) {
    if (!request.batch_id) {
      groups.push({ key: 'einzeln:' + request.id, requests: [request] });
      continue;
    }
    let group = byBatch.get(request.batch_id);
    if (!group) {
      group = { key: 'sammel:' + request.batch_id, requests: [] };
      byBatch.set(request.batch_id, group);
      groups.push(group);
    }
    group.requests.push(request);
  }
  return groups;
}
