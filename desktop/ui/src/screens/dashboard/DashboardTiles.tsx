// The dashboard's four figures: open orders, the user's patients, partners
// and what was done in the last seven days.
import { CheckCircle2, ClipboardList, Handshake, Users } from 'lucide-react';
import { Skeleton, StatTile } from '../../components';

export function DashboardTiles({ figures }: { figures: { open: number; patients: number; partners: number; done: number } | null }) {
  if (!figures) {
    return (
      <div className="grid grid-cols-2 gap-3 lg:grid-cols-4">
        {[0, 1, 2, 3].map((i) => (
          <Skeleton key={i} className="h-20 w-full" />
        ))}
      </div>
    );
  }
  return (
    <div className="grid grid-cols-2 gap-3 lg:grid-cols-4">
      <StatTile size="small" tone="blue" label="Offene Bestellungen" value={figures.open} icon={<ClipboardList className="h-5 w-5" />} />
      <StatTile size="small" tone="teal" label="Meine Patienten" value={figures.patients} icon={<Users className="h-5 w-5" />} />
      <StatTile size="small" tone="slate" label="Partner gesamt" value={figures.partners} icon={<Handshake className="h-5 w-5" />} />
      <StatTile size="small" tone="emerald" label="Erledigt (7 Tage)" value={figures.done} icon={<CheckCircle2 className="h-5 w-5" />} />
    </div>
  );
}
