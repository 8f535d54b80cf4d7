// The relay's state as the last relay runs found it: connected only while
// the last one got through, else since when the relay cannot be reached;
// what waits in the exchange beside it, and a sync by hand.
import { RefreshCw } from 'lucide-react';
import { Button } from '../../components';
import { useRelayStatus } from './usePartners';

const LOOK = {
  verbunden: { bar: 'border-emerald-200 bg-emerald-50', head: 'text-emerald-800', dot: 'bg-emerald-500', note: 'text-emerald-700' },
  unerreichbar: { bar: 'border-red-200 bg-red-50', head: 'text-red-800', dot: 'bg-red-500', note: 'text-red-700' },
  unbekannt: { bar: 'border-slate-200 bg-slate-50', head: 'text-slate-700', dot: 'bg-slate-400', note: 'text-slate-600' },
} as const;

export function RelayStatusBar() {
  const { configured, reach, backlog, running, result, error, sync } = useRelayStatus();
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
  const look = LOOK[reach.state];
  const away = reach.state === 'unerreichbar';
  return (
    <div className={`flex flex-wrap items-center justify-between gap-3 rounded-lg border px-4 py-3 text-sm ${look.bar}`} data-testid="relay-bar">
      <div>
        <div className={`flex items-center gap-2 font-medium ${look.head}`} role="status">
          <span aria-hidden className={`h-2 w-2 rounded-full ${look.dot}`} />
          {reach.text}
        </div>
        <div className={look.note}>
          {away
            ? 'Was wartet, geht hinaus, sobald das Relay wieder erreichbar ist.'
            : 'Anfragen werden automatisch alle paar Sekunden verschickt/abgeholt.'}
        </div>
        {/* A sync that reached nobody brought nothing new only in name. */}
        {result && !away && (result.sent > 0 || result.received > 0 || backlog.length === 0) && (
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
