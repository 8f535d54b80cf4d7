// Mounted once the link was pressed and kept open, so the log loads once per
// visit of the screen however often the link is pressed.
import { EmptyState, IsolatedText, LoadingText } from '../../components';
import { auditDetail } from '../../lib/audit';
import { formatRelative } from '../../lib/format';
import { AUDIT_ACTION_LABELS, labelOf } from '../../lib/labels';
import { isolated } from '../../lib/textParts';
import { useAuditLog } from './useAuditLog';

export function AuditLogSection() {
  const log = useAuditLog();
  return (
    <section className="space-y-2" aria-label="Audit-Protokoll">
      <p className="text-xs text-slate-500">Wer hat wann worauf zugegriffen — Nachweis der Rechenschaftspflicht (Art. 5/30/32 DSGVO).</p>
      {!log.data ? (
        <LoadingText label="Protokoll wird geladen…" />
      ) : log.data.length === 0 ? (
        <EmptyState title="Noch keine Einträge" />
      ) : (
        // A Tab stop of its own, so that the keys scroll a log longer than its box.
        <ul
          tabIndex={0}
          aria-label="Einträge"
          className="max-h-80 space-y-1 overflow-auto rounded-lg border border-slate-200 p-2 font-mono text-xs text-slate-700 focus-visible:outline focus-visible:outline-2 focus-visible:outline-blue-600"
          data-testid="audit-log"
        >
          {log.data.map((e, i) => (
            <li key={i}>
              <IsolatedText
                parts={[`${formatRelative(e.at)} · `, isolated(e.actor), ` · ${labelOf(AUDIT_ACTION_LABELS, e.action)}`, ...(e.detail ? [' (', isolated(auditDetail(e)), ')'] : [])]}
              />
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
