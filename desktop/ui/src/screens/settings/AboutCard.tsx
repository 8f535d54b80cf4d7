// The program's name and the version running.
import { Info } from 'lucide-react';
import { Card } from '../../components';
import { useResource } from '../../hooks/useResource';
import { shell } from '../../lib/shell';

export function AboutCard() {
  const version = useResource(() => shell.appVersion(), []);
  return (
    <Card title="Über Veltrano" actions={<Info aria-hidden className="h-4 w-4 text-slate-400" />}>
      <dl className="grid grid-cols-[8rem_1fr] gap-y-1 text-sm">
        <dt className="text-slate-500">App</dt>
        <dd className="text-slate-900">Veltrano Pflegedienst</dd>
        <dt className="text-slate-500">Version</dt>
        <dd className="text-slate-900">{version.data || '…'}</dd>
      </dl>
    </Card>
  );
}
