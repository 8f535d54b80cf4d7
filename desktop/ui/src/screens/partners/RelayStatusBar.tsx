import { RefreshCw } from 'lucide-react';
import { Button } from '../../components';
import { useRelayStatus } from './usePartners';

export function RelayStatusBar() {
  const { configured, backlog, running, result, error, sync } = useRelayStatus();
  if (configured === undefined) return null;
  if (!configured) {
    return (
      <div className="rounded-lg border border-slate-200 bg-slate-50 px-4 py-3 text-sm text-slate-600">
        Kein zentrales Relay konfiguriert — Anfragen an Partner-Organisationen funktionieren nur lokal (nichts wird
        verschickt). Ein Relay wird über <code className="rounded bg-slate-200 px-1">ORG_RELAY_URL</code> beim Serverstart
        eingerichtet.
      </div>
    );
  }
  return (
    <div className="flex flex-wrap items-center justify-between gap-3 rounded-lg border border-emerald-200 bg-emerald-50 px-4 py-3 text-sm">
      <div>
        <div className="flex items-center gap-2 font-medium text-emerald-800">
          <span aria-hidden className="h-2 w-2 rounded-full bg-emerald-500" />
          Mit Relay verbunden
        </div>
        <div className="text-emerald-700">Anfragen werden automatisch alle paar Sekunden verschickt/abgeholt.</div>
        {result && (result.sent > 0 || result.received > 0 || backlog.length === 0) && (
          <div className="text-emerald-900" role="status">
            {result.sent > 0 || result.received > 0 ? `Verschickt: ${result.sent} · Abgeholt: ${result.received}` : 'Nichts Neues.'}
          </div>
        )}
        {backlog.length > 0 && (
          <ul className="font-medium text-amber-800" data-testid="relay-backlog" aria-live="polite">
            {backlog.map((line) => (
              <li key={line}>{line}</li>
            ))}
          </ul>
        )}
        {error && (
          <div className="text-red-700" role="alert">
            {error}
          </div>
        )}
      </div>
      <Button variant="secondary" disabled={running} onClick={sync}>
        <RefreshCw aria-hidden className={`h-4 w-4 ${running ? 'animate-spin' : ''}`} />
        {running ? 'Wird synchronisiert…' : 'Jetzt synchronisieren'}
      </Button>
    </div>
  );
}
