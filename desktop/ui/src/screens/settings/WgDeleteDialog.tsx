// The question before a living group is deleted, whose button waits a few
// seconds before it can be pressed.
import { useEffect, useId, useState } from 'react';
import { AlertTriangle } from 'lucide-react';
import type { WgJson } from '../../api/types';
import { ActionError, Button, Modal } from '../../components';
import { WG_DELETE_COUNTDOWN } from './settingsRules';
import { useWgDelete } from './useWgManagement';

export function WgDeleteDialog({ wg, onClose, onDeleted }: { wg: WgJson; onClose: () => void; onDeleted: () => void }) {
  const titleId = useId();
  const [left, setLeft] = useState(WG_DELETE_COUNTDOWN);
  const { busy, error, remove } = useWgDelete(wg, onDeleted);
  useEffect(() => {
    if (left <= 0) return;
    const t = setTimeout(() => setLeft((n) => n - 1), 1000);
    return () => clearTimeout(t);
  }, [left]);
  return (
    <Modal labelledBy={titleId} onClose={onClose} dismissOnBackdrop>
      <div className="space-y-4 p-6">
        <h2 id={titleId} className="flex items-center gap-2 text-lg font-semibold text-slate-900">
          <AlertTriangle aria-hidden className="h-5 w-5 text-red-600" /> Wohngemeinschaft löschen
        </h2>
        <div className="space-y-2 rounded-lg border border-red-200 bg-red-50 px-3 py-2 text-sm text-red-800">
          <p>
            Sie sind dabei, <strong>„<bdi>{wg.name}</bdi>"</strong> unwiderruflich zu löschen.
          </p>
          {/* The server marks only the group as deleted; its patients and their records stay. */}
          <p>
            Die Patienten dieser Wohngemeinschaft werden nicht gelöscht: Sie bleiben mit ihren Medikationsplänen, Dokumenten und
            ihrem Verlauf erhalten. Nur die Gruppe selbst verschwindet.
          </p>
        </div>
        <div className="flex justify-end gap-2">
          <Button variant="ghost" disabled={busy} onClick={onClose}>
            Abbrechen
          </Button>
          <Button variant="danger" disabled={busy || left > 0} onClick={remove}>
            {busy ? 'Wird gelöscht…' : left > 0 ? `Endgültig löschen (${left}s)` : 'Endgültig löschen'}
          </Button>
        </div>
        <ActionError message={error} />
      </div>
    </Modal>
  );
}
