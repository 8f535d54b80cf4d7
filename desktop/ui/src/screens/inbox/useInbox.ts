// The inbox's data: requests, partners and drafts on opening and then every
// 3 s (silently; a failed reload keeps the shown lists), and once who the user
// is, the user's partners, the patient responsibilities and the users; and
// "Erneut anfordern" of a row, whose failure stays as `againFailure`.
import { useCallback, useMemo, useRef } from 'react';
import { authApi, responsibilityApi } from '../../api';
import type { DraftJson, PartnerListRow, RequestListItem, ResponsibilityListJson, UserEntry } from '../../api/types';
import { useAction } from '../../hooks/useAction';
import { LOAD_FALLBACK, useResource } from '../../hooks/useResource';
import { displayNameOf, isMine, responsibilityOf } from '../../lib/people';
import { loadInboxRows } from './inboxLists';
import { keepUnchanged } from './keepUnchanged';
import { REQUEST_AGAIN_FAILED, requestAgain } from './requestAgain';

export const INBOX_POLL_MS = 3000;
export const UNKNOWN_PARTNER = 'Unbekannter Partner';

export interface InboxLists {
  requests: RequestListItem[];
  partners: PartnerListRow[];
  drafts: DraftJson[];
}

interface People {
  email: string;
  isAdmin: boolean;
  assignedPartnerIds: string[];
  responsibilities: ResponsibilityListJson[];
  users: UserEntry[];
}

const NOBODY: People = { email: '', isAdmin: false, assignedPartnerIds: [], responsibilities: [], users: [] };

async function loadPeople(): Promise<People> {
  const [me, assigned, responsibilities, users] = await Promise.allSettled([
    authApi.me(),
    authApi.myAssignments(),
    responsibilityApi.listAll(),
    authApi.listUsers(),
  ]);
  const value = <T,>(r: PromiseSettledResult<T>, none: T) => (r.status === 'fulfilled' ? r.value : none);
  const who = value(me, null);
  return {
    email: who?.email ?? '',
    isAdmin: who?.role === 'admin',
    assignedPartnerIds: value(assigned, []),
    responsibilities: value(responsibilities, []),
    users: value(users, []),
  };
}

export function useInbox() {
  const previous = useRef<InboxLists | undefined>(undefined);
  const lists = useResource<InboxLists>(
    async () => {
      const [requests, partners, drafts] = await loadInboxRows();
      // A reload that brings the same requests hands the same objects on, so
      // rows that did not change are not drawn again.
      const next = { requests: keepUnchanged(previous.current?.requests, requests), partners, drafts };
      previous.current = next;
      return next;
    },
    [],
    { pollMs: INBOX_POLL_MS, fallback: LOAD_FALLBACK, fixedError: true },
  );
  const people = useResource(loadPeople, []).data ?? NOBODY;

  const partnerName = useCallback(
    (id: string) => lists.data?.partners.find((p) => p.id === id)?.name ?? UNKNOWN_PARTNER,
    [lists.data?.partners],
  );
  const mine = useCallback(
    (request: RequestListItem) =>
      isMine(request, { email: people.email, assignedPartnerIds: people.assignedPartnerIds, responsibilities: people.responsibilities }),
    [people],
  );
  const responsibleName = useCallback(
    (request: RequestListItem) => {
      const r = responsibilityOf(people.responsibilities, request);
      return r ? displayNameOf(people.users, r.primary_employee_email) : null;
    },
    [people],
  );
  const requestIds = useMemo(() => new Set(lists.data?.requests.map((r) => r.id)), [lists.data?.requests]);

  const again = useAction('Erneut angefordert.');
  const { run } = again;
  const orderAgain = useCallback((request: RequestListItem) => void run((write) => requestAgain(request, write()), () => REQUEST_AGAIN_FAILED), [run]);

  return { lists, isAdmin: people.isAdmin, partnerName, mine, responsibleName, requestIds, orderAgain, againFailure: again.error };
}
