// The archive: filters (preset from the address's `q`, `partner_id` and a
// patient's identity, and set afresh from them whenever the address changes,
// as when the sidebar's search opens a patient), the search on the server
// 300 ms after the last change, and paging by cursor.
// A chosen patient is one person by first name, last name and birth date: the
// server is searched by the typed text or else the last name, and only that
// person's rows are kept, further pages of the search read until a page's
// worth of them is there.
// Only the answer to the newest query counts: an earlier query's late answer
// is dropped by useResource, and a page asked for under an earlier query is
// dropped here, as is a page pending when the filters change.
import { useMemo, useRef, useState } from 'react';
import { archiveApi, authApi, partnerList, responsibilityApi } from '../../api';
import type { ArchiveCursor, ArchivePage, RequestArchiveQuery, RequestRow } from '../../api/types';
import { useResource } from '../../hooks/useResource';
import { displayNameOf, patientOfParams, responsibilityOf, samePatient, type PatientKey } from '../../lib/people';
import { quarterBounds } from '../../lib/periods';

export const ARCHIVE_PAGE_SIZE = 50;
export const ARCHIVE_DEBOUNCE_MS = 300;
export const ARCHIVE_FAILED = 'Archiv konnte nicht geladen werden.';
export const MORE_FAILED = 'Weitere Einträge konnten nicht geladen werden.';
export const ALL = 'alle';

export interface ArchiveFilter {
  q: string;
  partnerId: string;
  requestType: string;
  status: string;
  bearbeiter: string;
  quarter: string;
  patient: PatientKey | null;
}

export function archiveQuery(f: ArchiveFilter): RequestArchiveQuery {
  const query: RequestArchiveQuery = { limit: ARCHIVE_PAGE_SIZE };
  const q = f.q.trim() || f.patient?.last_name;
  if (q) query.q = q;
  if (f.partnerId !== ALL) query.partner_id = f.partnerId;
  if (f.requestType !== ALL) query.request_type = f.requestType;
  if (f.status !== ALL) query.status = f.status;
  if (f.bearbeiter !== ALL) query.bearbeiter_email = f.bearbeiter;
  const bounds = f.quarter !== ALL ? quarterBounds(f.quarter) : null;
  if (bounds) Object.assign(query, bounds);
  return query;
}

interface MorePages {
  base: ArchivePage;
  rows: RequestRow[];
  cursor: ArchiveCursor | null;
}

// One page of the search from `cursor` on (the first without one).
async function archivePage(query: RequestArchiveQuery, patient: PatientKey | null, cursor: ArchiveCursor | null): Promise<ArchivePage> {
  const from = (c: ArchiveCursor | null) => (c ? { ...query, cursor_created_at: c.created_at, cursor_id: c.id } : query);
  if (!patient) return archiveApi.list(from(cursor));
  const items: RequestRow[] = [];
  let next = cursor;
  do {
    const page = await archiveApi.list(from(next));
    items.push(...page.items.filter((row) => samePatient(row, patient)));
    next = page.next_cursor ?? null;
  } while (next && items.length < ARCHIVE_PAGE_SIZE);
  return { items, next_cursor: next };
}

async function loadOnce() {
  const [partners, users, responsibilities] = await Promise.all([
    partnerList.all().catch(() => []),
    authApi.listUsers().catch(() => []),
    responsibilityApi.listAll().catch(() => []),
  ]);
  return { partners, users, responsibilities };
}

function presetFilter(preset: URLSearchParams): ArchiveFilter {
  return {
    q: preset.get('q') ?? '',
    partnerId: preset.get('partner_id') || ALL,
    requestType: ALL,
    status: ALL,
    bearbeiter: ALL,
    quarter: ALL,
    patient: patientOfParams(preset),
  };
}

export function useArchive(preset: URLSearchParams) {
  const [filter, setFilter] = useState<ArchiveFilter>(() => presetFilter(preset));
  const address = preset.toString();
  const [presetOf, setPresetOf] = useState(address);
  const query = useMemo(() => archiveQuery(filter), [filter]);
  const patient = filter.patient;
  const key = JSON.stringify([query, patient]);

  const first = useResource<ArchivePage>(() => archivePage(query, patient, null), [key], {
    delayMs: ARCHIVE_DEBOUNCE_MS,
    fallback: ARCHIVE_FAILED,
    fixedError: true,
  });
  const lists = useResource(loadOnce, []).data;

  const [more, setMore] = useState<MorePages | null>(null);
  const [moreLoading, setMoreLoading] = useState(false);
  const [moreError, setMoreError] = useState<string | null>(null);
  const latest = useRef({ key, base: first.data });
  latest.current = { key, base: first.data };

  const base = first.data;
  const pages = more && more.base === base ? more : null;
  const rows = useMemo(() => (base ? [...base.items, ...(pages?.rows ?? [])] : []), [base, pages]);
  const cursor = pages ? pages.cursor : (base?.next_cursor ?? null);

  async function loadMore() {
    if (!base || !cursor) return;
    const asked = { key, base };
    setMoreLoading(true);
    setMoreError(null);
    try {
      const page = await archivePage(query, patient, cursor);
      if (latest.current.key !== asked.key || latest.current.base !== asked.base) return;
      setMore((m) => ({
        base: asked.base,
        rows: [...(m && m.base === asked.base ? m.rows : []), ...page.items],
        cursor: page.next_cursor ?? null,
      }));
    } catch {
      if (latest.current.key === asked.key && latest.current.base === asked.base) setMoreError(MORE_FAILED);
    } finally {
      if (latest.current.key === asked.key) setMoreLoading(false);
    }
  }

  const change = (part: Partial<ArchiveFilter>) => {
    setFilter((f) => ({ ...f, ...part }));
    setMoreLoading(false);
    setMoreError(null);
  };
  // A new address is a new search, taken while rendering so that no search
  // of the old filters starts first.
  if (address !== presetOf) {
    setPresetOf(address);
    change(presetFilter(preset));
  }

  const users = lists?.users ?? [];
  const responsibilities = lists?.responsibilities ?? [];
  const bearbeiterOf = (row: RequestRow) => {
    const r = responsibilityOf(responsibilities, row);
    return r ? displayNameOf(users, r.primary_employee_email) : '—';
  };

  return {
    filter,
    change,
    first,
    rows,
    cursor,
    loadMore,
    moreLoading,
    moreError,
    partners: lists?.partners ?? [],
    users,
    bearbeiterOf,
  };
}
