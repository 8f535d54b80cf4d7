// The living groups an administrator may delete, one row each, and what was
// deleted last.
import { Home, Trash2 } from 'lucide-react';
import { Card, IsolatedText, LoadingText } from '../../components';
import { wgAddressParts } from './settingsRules';
import { useWgManagement } from './useWgManagement';
import { WgDeleteDialog } from './WgDeleteDialog';

export function WgManagementCard({ isAdmin }: { isAdmin: boolean }) {
  const { groups, deleting, setDeleting, deleted, onDeleted } = useWgManagement();
  return (
    <Card title="Wohngemeinschaften verwalten" actions={<Home aria-hidden className="h-4 w-4 text-slate-400" />}>
      {deleted !== null && (
        <div role="status" className="mb-3 rounded-lg border border-slate-200 bg-slate-50 px-3 py-2 text-sm text-slate-700">
          Wohngemeinschaft „<bdi>{deleted}</bdi>“ wurde gelöscht.
        </div>
      )}
      {!groups ? (
        <LoadingText label="Wird geladen…" />
      ) : groups.length === 0 ? (
        <p className="text-sm text-slate-500">Noch keine Wohngemeinschaft angelegt.</p>
      ) : (
        <ul className="divide-y divide-slate-100" data-testid="wg-list">
          {groups.map((wg) => {
            const address = wgAddressParts(wg);
            return (
              <li key={wg.id} className="flex items-center justify-between gap-4 py-2" aria-label={wg.name}>
                <div>
                  <div className="font-medium text-slate-900">{wg.name}</div>
                  {address.length > 0 && <IsolatedText className="block text-xs text-slate-500" parts={address} />}
                </div>
                {isAdmin ? (
                  <button
                    type="button"
                    onClick={() => setDeleting(wg)}
                    className="inline-flex items-center gap-1 text-sm font-medium text-red-600 hover:underline"
                  >
                    <Trash2 aria-hidden className="h-4 w-4" /> Löschen
                  </button>
                ) : (
                  <span className="text-xs text-slate-400">Nur Admins</span>
                )}
              </li>
            );
          })}
        </ul>
      )}
      {deleting && (
        <WgDeleteDialog wg={deleting} onClose={() => setDeleting(null)} onDeleted={() => onDeleted(deleting)} />
      )}
    </Card>
  );
}
