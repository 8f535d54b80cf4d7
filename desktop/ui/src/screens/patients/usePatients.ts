// The patients screen's data: living groups, practices and patients loaded
// together on opening and every 15 s (a failed load keeps the lists, and its
// text stays until a load succeeds); the user's role, the users and the
// responsibilities once on opening, a failed one again with the next poll.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { authApi, responsibilityApi, type ResponsibilityListJson, type UserEntry } from '../../api';
import { useIsAdmin } from '../../hooks/useIsAdmin';
import { useResource } from '../../hooks/useResource';
import { displayNameOf } from '../../lib/people';
import { loadPatientRows } from './patientLists';
import {
  filterChips,
  groupPatients,
  patientCareStatus,
  storedView,
  VIEW_KEY,
  visiblePatients,
  type CareStatus,
  type Patient,
  type View,
} from './patientRules';

export const PATIENTS_POLL_MS = 15_000;
export const LOAD_FAILED = 'Daten konnten nicht geladen werden.';

async function loadPatientLists() {
  const [wgs, practices, patients] = await loadPatientRows();
  return { wgs, patients, practices };
}

export function usePatients() {
  const data = useResource(
    loadPatientLists,
    [],
    { pollMs: PATIENTS_POLL_MS, fallback: LOAD_FAILED, fixedError: true },
  );
  const isAdmin = useIsAdmin();
  const staff = useResource(() => authApi.listUsers(), []);
  const duties = useResource(() => responsibilityApi.listAll(), []);
  // Both lists load once; one that failed is asked again with the next poll
  // of the patients, so a dropped answer does not leave the dialogs empty.
  const { refresh: refreshStaff } = staff;
  const { refresh: refreshDuties } = duties;
  const staffFailed = staff.error !== null;
  const dutiesFailed = duties.error !== null;
  useEffect(() => {
    if (staffFailed) void refreshStaff();
    if (dutiesFailed) void refreshDuties();
    // A failure is asked again once at once and then with each poll answer;
    // it never loops on its own.
  }, [data.data, staffFailed, dutiesFailed, refreshStaff, refreshDuties]);
  const users = useMemo<UserEntry[]>(() => staff.data ?? [], [staff.data]);
  const responsibilities = useMemo<ResponsibilityListJson[]>(() => duties.data ?? [], [duties.data]);

  const [view, setViewState] = useState<View>(storedView);
  const setView = useCallback((next: View) => {
    setViewState(next);
    try {
      localStorage.setItem(VIEW_KEY, next);
    } catch {
      // Without storage the choice lasts while the screen is open.
    }
  }, []);
  const [search, setSearch] = useState('');
  const [active, setActive] = useState<ReadonlySet<string>>(new Set());
  const toggleChip = useCallback(
    (id: string) =>
      setActive((current) => {
        const next = new Set(current);
        if (!next.delete(id)) next.add(id);
        return next;
      }),
    [],
  );
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const toggleExpanded = useCallback(
    (key: string) =>
      setExpanded((current) => {
        const next = new Set(current);
        if (!next.delete(key)) next.add(key);
        return next;
      }),
    [],
  );

  const lists = useMemo(() => ({ wgs: data.data?.wgs ?? [], practices: data.data?.practices ?? [], patients: data.data?.patients ?? [] }), [data.data]);
  const statuses = useMemo(() => {
    const now = new Date();
    return new Map<string, CareStatus>(lists.patients.map((p) => [p.id, patientCareStatus(p, now)]));
  }, [lists.patients]);
  const statusOf = useCallback((p: Patient) => statuses.get(p.id) ?? patientCareStatus(p), [statuses]);
  const levelOf = useCallback((p: Patient) => statusOf(p).level, [statusOf]);
  const chips = useMemo(() => filterChips(lists.patients, lists, levelOf), [lists, levelOf]);
  const shown = useMemo(() => visiblePatients(lists, search, active, levelOf), [lists, search, active, levelOf]);
  const groups = useMemo(() => groupPatients(view, shown, lists, levelOf), [view, shown, lists, levelOf]);

  const responsibleName = useCallback(
    (p: Patient) => {
      const r = responsibilities.find((x) => x.first_name === p.first_name && x.last_name === p.last_name && x.dob === p.dob);
      return r ? displayNameOf(users, r.primary_employee_email) : null;
    },
    [responsibilities, users],
  );

  return {
    loaded: data.data !== undefined || data.error !== null,
    // The lists' load, for what the screen says of it.
    list: data,
    lists,
    isEmpty: lists.patients.length === 0 && lists.wgs.length === 0,
    shown,
    groups,
    chips,
    active,
    toggleChip,
    search,
    setSearch,
    view,
    setView,
    expanded,
    toggleExpanded,
    statusOf,
    isAdmin,
    users,
    responsibleName,
    refresh: data.refresh,
  };
}

export type PatientsState = ReturnType<typeof usePatients>;
