// The dashboard's shortcuts: a new order, a new partner and a backup now.
import { Button, Card } from '../../components';
import { navigate } from '../../lib/router';

export function QuickActions({ backingUp, onBackup }: { backingUp: boolean; onBackup: () => void }) {
  return (
    <Card title="Schnellaktionen">
      <div className="flex flex-col gap-2">
        <Button onClick={() => navigate('/anfragen/neu')}>Neue Bestellung</Button>
        <Button variant="secondary" onClick={() => navigate('/partner')}>
          Neuen Partner koppeln
        </Button>
        <Button variant="secondary" disabled={backingUp} onClick={onBackup}>
          {backingUp ? 'Sichert…' : 'Backup jetzt sichern'}
        </Button>
      </div>
    </Card>
  );
}
