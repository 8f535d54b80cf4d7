// The dashboard's saved order drafts, each one opened again in the order
// wizard.
import type { DraftJson } from '../../api/types';
import { Button, Card } from '../../components';
import { formatSince } from '../../lib/format';
import { navigate } from '../../lib/router';

export function DraftsCard({ drafts }: { drafts: DraftJson[] }) {
  if (drafts.length === 0) return null;
  return (
    <Card title="Entwürfe">
      <ul className="space-y-1">
        {drafts.map((d) => (
          <li key={d.id} className="flex flex-wrap items-center justify-between gap-x-2 text-sm">
            <span className="text-slate-800">Entwurf, gespeichert {formatSince(d.updated_at)}</span>
            <Button variant="ghost" className="px-2 py-1 text-sm" onClick={() => navigate('/anfragen/neu', { entwurfId: d.id })}>
              Weiterbearbeiten
            </Button>
          </li>
        ))}
      </ul>
    </Card>
  );
}
