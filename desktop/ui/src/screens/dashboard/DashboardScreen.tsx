// The dashboard: a greeting, the day's figures and the cards of what needs
// attention, each card waiting for its own data.
import { useMemo } from 'react';
import { Card, ErrorBox, IsolatedText, PageHeader, Skeleton } from '../../components';
import { longDayLabel, monthYearLabel } from '../../lib/format';
import { displayNameOf } from '../../lib/people';
import { greeting } from '../../lib/periods';
import { isRecoveryAccess } from '../../lib/roles';
import { isolated } from '../../lib/textParts';
import { ActivityCard } from './ActivityCard';
import { AppointmentsCard } from './AppointmentsCard';
import { AutomationsDueCard } from './AutomationsDueCard';
import { dashboardFigures, dueAutomations } from './dashboardFigures';
import { DashboardTiles } from './DashboardTiles';
import { DeadlinesCard } from './DeadlinesCard';
import { DraftsCard } from './DraftsCard';
import { MonthCard } from './MonthCard';
import { PriorityCard } from './PriorityCard';
import { QuickActions } from './QuickActions';
import { SystemCard } from './SystemCard';
import { useDashboard } from './useDashboard';

const Pending = ({ title }: { title: string }) => (
  <Card title={title}>
    <Skeleton className="h-16 w-full" />
  </Card>
);

export function DashboardScreen() {
  const d = useDashboard();
  const data = d.joint.data;
  const now = d.now.getTime();
  const figures = useMemo(
    () =>
      data &&
      dashboardFigures(data.requests, { email: data.me.email, assignedPartnerIds: data.assignments, responsibilities: data.responsibilities }, now),
    [data, now],
  );
  const nameOf = (email: string) => displayNameOf(data?.users ?? [], email);
  // A session opened with the recovery code has nobody to greet by name.
  const named = data && !isRecoveryAccess(data.me);
  const title = <IsolatedText parts={named ? [greeting(d.now), ', ', isolated(nameOf(data.me.email))] : [greeting(d.now)]} />;
  const header = <PageHeader title={title} subtitle={longDayLabel(d.now)} />;
  if (d.joint.error && !data) return <>{header}<ErrorBox message={d.joint.error} onRetry={() => void d.joint.reload()} /></>;

  return (
    <div className="space-y-4">
      {header}
      <DashboardTiles
        figures={data && figures ? { open: figures.myOpen.length, patients: figures.myPatients, partners: data.partners.length, done: figures.doneIn7Days } : null}
      />
      <div className="grid gap-4 lg:grid-cols-3">
        <div className="space-y-4 lg:col-span-2">
          <MonthCard subtitle={monthYearLabel(d.now)} stats={d.stats.data ?? null} loading={d.stats.data === undefined} />
          {figures ? <PriorityCard urgent={figures.urgent} waiting={figures.waiting} /> : <Pending title="Priorität" />}
          <AppointmentsCard appointments={d.appointments.data ?? []} now={d.now} />
          {data ? <DeadlinesCard deadlines={data.deadlines} /> : <Pending title="Fristen" />}
        </div>
        <div className="space-y-4">
          {data && <DraftsCard drafts={data.drafts} />}
          <AutomationsDueCard due={dueAutomations(d.automations.data ?? [], now)} />
          {d.backup.data === undefined || d.relay.configured === undefined ? (
            <Pending title="Systemstatus" />
          ) : (
            <SystemCard backup={d.backup.data} relay={d.relay.configured ? d.relay.reach : null} />
          )}
          <ActivityCard entries={d.audit.data ?? []} nameOf={nameOf} />
          <QuickActions backingUp={d.backingUp} onBackup={d.backupNow} />
        </div>
      </div>
    </div>
  );
}
