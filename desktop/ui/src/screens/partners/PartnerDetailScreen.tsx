// One partner's page: the employees responsible for it and the patients
// shared with it, each with its star.
import { Users } from 'lucide-react';
import { ActionError, Card, ErrorBox, Loaded, PageHeader, RouteLink } from '../../components';
import type { ScreenProps } from '../../lib/router';
import { PartnerAssignmentsEditor } from './PartnerAssignmentsEditor';
import { SharedPatientList } from './SharedPatientList';
import { usePartnerDetail } from './usePartnerDetail';

export function PartnerDetailScreen({ params }: ScreenProps) {
  const s = usePartnerDetail(params.id);
  if (!s.partner) return <Loaded of={s.list}>{() => <ErrorBox message="Partner nicht gefunden." />}</Loaded>;
  const p = s.partner;
  return (
    <div className="space-y-4">
      <nav aria-label="Brotkrumen" className="break-words text-sm text-slate-500">
        <RouteLink to="/partner" className="text-blue-700 underline">
          Partner
        </RouteLink>{' '}
        / <span className="text-slate-800">{p.name}</span>
      </nav>
      <PageHeader
        title={p.name}
        subtitle={`${s.patients.length} gemeinsame Patient(en) · ${p.open_request_count} offene Anfrage(n)`}
      />
      <Loaded of={s.list}>
        <Card title="Zuständige Mitarbeiter" actions={<Users aria-hidden className="h-4 w-4 text-slate-400" />}>
          <PartnerAssignmentsEditor partnerId={p.id} users={s.users} isAdmin={s.isAdmin} />
        </Card>
        <SharedPatientList {...s} />
      </Loaded>
      {/* A star far down a long list fails where the window is: the text
          stays at its foot. */}
      <ActionError message={s.actionError} className="sticky bottom-4 z-10" />
    </div>
  );
}
