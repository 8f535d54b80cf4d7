// "Nutzer verwalten": an administrator switches a colleague's account off or
// on again, one row each.
import { Users } from 'lucide-react';
import type { UserEntry } from '../../api/types';
import { ActionError, Button, Card, LoadingText } from '../../components';
import { roleLabel } from '../../lib/roles';
import { useManageUsers } from './useOrganisation';

export function ManageUsersCard({ users, onChanged }: { users: readonly UserEntry[] | undefined; onChanged: () => Promise<void> }) {
  const { busy, error, flip } = useManageUsers(onChanged);
  return (
    <Card
      title="Nutzer verwalten"
      subtitle="Deaktivierte Konten können sich sofort nicht mehr anmelden — z. B. wenn jemand das Team verlässt."
      actions={<Users aria-hidden className="h-4 w-4 text-slate-400" />}
    >
      {!users ? (
        <LoadingText label="Wird geladen…" />
      ) : (
        <ul className="divide-y divide-slate-100" data-testid="manage-users">
          {users.map((u) => (
            <li key={u.email} className="flex items-center justify-between gap-4 py-2" aria-label={u.email}>
              <div>
                <div className="font-medium text-slate-900">{u.display_name}</div>
                <div className="text-xs text-slate-500">
                  <bdi>{u.email}</bdi> · {roleLabel(u.role)}
                </div>
              </div>
              <Button
                variant={u.is_active ? 'danger' : 'secondary'}
                className="px-3 py-1 text-xs"
                disabled={busy.has(u.email)}
                onClick={() => flip(u)}
              >
                {u.is_active ? 'Deaktivieren' : 'Reaktivieren'}
              </Button>
            </li>
          ))}
        </ul>
      )}
      {/* Below the rows, so the one just pressed stays where it was. */}
      <ActionError message={error} className="mt-3" />
    </Card>
  );
}
