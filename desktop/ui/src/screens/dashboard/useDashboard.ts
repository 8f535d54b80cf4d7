// The dashboard's data, loaded once on opening: eight lists together (any
// failure shows only the error box), and six more on their own, each of which
// counts as empty when it fails; the relay's state is asked again as the
// relay bar asks it.
import { useState } from 'react';
import {
  auditApi,
  authApi,
  automationsApi,
  backupApi,
  deadlineApi,
  draftsApi,
  kalenderApi,
  partnerList,
  requestsApi,
  responsibilityApi,
  statsApi,
} from '../../api';
import type { BackupStatus, PeriodStats } from '../../api/types';
import { useAction } from '../../hooks/useAction';
import { useRelayState } from '../../hooks/useRelayState';
import { LOAD_FALLBACK, useResource } from '../../hooks/useResource';
import { addDays } from '../../lib/calendar';
import { monthRange } from '../../lib/periods';

async function loadJoint() {
  const [requests, deadlines, drafts, me, users, assignments, responsibilities, partners] = await Promise.all([
    requestsApi.list(),
    deadlineApi.listPartnerSettings(),
    draftsApi.list(),
    authApi.me(),
    authApi.listUsers(),
    authApi.myAssignments(),
    responsibilityApi.listAll(),
    partnerList.all(),
  ]);
  return { requests, deadlines, drafts, me, users, assignments, responsibilities, partners };
}

const orEmpty = <T,>(load: () => Promise<T>, empty: T) => () => load().catch(() => empty);

export function useDashboard() {
  const [now] = useState(() => new Date());
  const joint = useResource(loadJoint, [], { fallback: LOAD_FALLBACK, fixedError: true });
  const audit = useResource(orEmpty(() => auditApi.list(50), []), []);
  const backup = useResource<BackupStatus | null>(orEmpty<BackupStatus | null>(() => backupApi.status(), null), []);
  const relay = useRelayState();
  const stats = useResource<PeriodStats | null>(
    orEmpty<PeriodStats | null>(() => {
      const { von, bis } = monthRange(now);
      return statsApi.period(von, bis);
    }, null),
    [],
  );
  const automations = useResource(orEmpty(() => automationsApi.list(), []), []);
  const appointments = useResource(orEmpty(() => kalenderApi.list(now.toISOString(), addDays(now, 7).toISOString()), []), []);

  // A failed backup is not said here: the shown status stays, and the next
  // opening shows the truth.
  const backupAction = useAction('Backup erstellt.');
  const backupNow = () =>
    backupAction.run(async (write) => {
      const status = await backupApi.now(write());
      backup.setData(() => status);
    }, 'Backup fehlgeschlagen.');

  return { now, joint, audit, backup, relay, stats, automations, appointments, backingUp: backupAction.busy, backupNow };
}

export type Dashboard = ReturnType<typeof useDashboard>;
