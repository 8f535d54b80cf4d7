// The dashboard's system state: the last backup (and its error) and whether
// the relay is reached, in the relay bar's words; "Lokal" without a relay.
// The server knows its last successful backup only until it restarts; then
// the newest snapshot on disk tells when it was.
import { AlertTriangle } from 'lucide-react';
import type { BackupStatus } from '../../api/types';
import { Badge, Card } from '../../components';
import { newestSnapshotTime } from '../../lib/backups';
import { formatRelative } from '../../lib/format';
import type { RelayReach } from '../../lib/relayReach';

const REACH_TONE = { verbunden: 'emerald', unerreichbar: 'red', unbekannt: 'slate' } as const;

export function SystemCard({ backup, relay }: { backup: BackupStatus | null; relay: RelayReach | null }) {
  const lastBackup = backup && (backup.last_success_at ?? newestSnapshotTime(backup.snapshots));
  return (
    <Card title="Systemstatus">
      <dl className="space-y-2 text-sm">
        <div className="flex justify-between gap-2">
          <dt className="text-slate-600">Letztes Backup</dt>
          <dd className="text-slate-900">{lastBackup ? formatRelative(lastBackup) : 'noch nie'}</dd>
        </div>
        <div className="flex justify-between gap-2">
          <dt className="text-slate-600">Relay-Anbindung</dt>
          <dd className="text-right" data-testid="relay-line">
            {relay ? <Badge tone={REACH_TONE[relay.state]}>{relay.text}</Badge> : <Badge tone="slate">Lokal</Badge>}
          </dd>
        </div>
      </dl>
      {backup?.last_error && (
        <p className="mt-3 flex items-start gap-2 text-sm text-red-700">
          <AlertTriangle aria-hidden className="mt-0.5 h-4 w-4 shrink-0" />
          {backup.last_error}
        </p>
      )}
    </Card>
  );
}
