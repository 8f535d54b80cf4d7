// The employees responsible for a partner; an administrator assigns and
// removes them.
import { X } from 'lucide-react';
import type { UserEntry } from '../../api/types';
import { ActionError, Badge } from '../../components';
import { INPUT } from '../../components/Fields';
import { roleLabel } from '../../lib/roles';
import { compareGerman } from '../../lib/collate';
import { useAssignments } from './usePartnerDetail';

export function PartnerAssignmentsEditor({ partnerId, users, isAdmin }: { partnerId: string; users: readonly UserEntry[]; isAdmin: boolean }) {
  const { emails, chosen, setChosen, busy, error, assign, unassign } = useAssignments(partnerId);

  if (!emails) return <p className="text-sm text-slate-400">Wird geladen…</p>;
  const nameOf = (email: string) => users.find((u) => u.email === email)?.display_name || email;
  const free = users.filter((u) => !emails.includes(u.email)).sort((a, b) => compareGerman(a.display_name, b.display_name));
  return (
    <div className="space-y-3">
      {emails.length === 0 ? (
        <p className="text-sm text-slate-500">Niemand zugewiesen.</p>
      ) : (
        <ul className="flex flex-wrap gap-2" aria-label="Zugewiesene Mitarbeiter">
          {emails.map((email) => (
            <li key={email} className="flex items-center gap-1">
              <Badge tone="slate">{nameOf(email)}</Badge>
              {isAdmin && (
                <button
                  type="button"
                  aria-label="Entfernen"
                  title="Entfernen"
                  disabled={busy}
                  onClick={() => unassign(email)}
                  className="rounded p-0.5 text-slate-400 hover:bg-slate-100 hover:text-red-600 disabled:opacity-50"
                >
                  <X aria-hidden className="h-3.5 w-3.5" />
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
      {isAdmin && free.length > 0 && (
        <div className="flex items-center gap-2">
          <select className={INPUT} aria-label="Mitarbeiter hinzufügen…" value={chosen} onChange={(e) => setChosen(e.target.value)}>
            <option value="">Mitarbeiter hinzufügen…</option>
            {free.map((u) => (
              <option key={u.email} value={u.email}>
                {u.display_name} · {roleLabel(u.role)}
              </option>
            ))}
          </select>
          <button
            type="button"
            title={chosen ? undefined : 'Bitte zuerst eine Person wählen.'}
            disabled={!chosen || busy}
            onClick={assign}
            className="shrink-0 text-sm font-medium text-blue-700 hover:underline disabled:cursor-not-allowed disabled:opacity-50"
          >
            Zuweisen
          </button>
        </div>
      )}
      <ActionError message={error} />
    </div>
  );
}
