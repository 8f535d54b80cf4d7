// The organisation's name and type and the server this page talks to.
import { Building2 } from 'lucide-react';
import { Card } from '../../components';
import { getServerUrl } from '../../lib/session';

export function OrganisationInfoCard({ orgName }: { orgName: string | null }) {
  return (
    <Card title="Organisation" actions={<Building2 aria-hidden className="h-4 w-4 text-slate-400" />}>
      <dl className="grid grid-cols-[8rem_1fr] gap-y-1 text-sm">
        <dt className="text-slate-500">Name</dt>
        <dd className="text-slate-900">{orgName || '—'}</dd>
        <dt className="text-slate-500">Typ</dt>
        <dd className="text-slate-900">Pflegedienst</dd>
        <dt className="text-slate-500">Server</dt>
        <dd className="break-all font-mono text-slate-900">{getServerUrl()}</dd>
      </dl>
    </Card>
  );
}
