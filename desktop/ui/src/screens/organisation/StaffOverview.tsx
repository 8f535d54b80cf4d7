// The team by role: each colleague with their state, two-factor codes and how
// many partners and patients they look after.
import type { ResponsibilityListJson, UserEntry } from '../../api/types';
import { Badge } from '../../components';
import { partnerCount, patientCount, roleGroups } from './teamRules';

export function StaffOverview({
  users,
  assignments,
  responsibilities,
}: {
  users: readonly UserEntry[];
  // Undefined while still loading: the partner counts wait, the team does not.
  assignments: readonly (readonly string[])[] | undefined;
  responsibilities: readonly ResponsibilityListJson[];
}) {
  return (
    <div className="space-y-5" data-testid="staff-overview">
      {roleGroups(users).map((group) => (
        <section key={group.role} aria-label={group.label}>
          <h2 className="mb-2 text-xs font-semibold uppercase tracking-wide text-slate-500">{group.label}</h2>
          <div className="grid grid-cols-1 gap-3 md:grid-cols-2 xl:grid-cols-3">
            {group.users.map((u) => (
              <article
                key={u.email}
                aria-label={u.display_name}
                className={`rounded-xl border border-slate-200 bg-white p-4 shadow-sm [contain-intrinsic-size:auto_120px] [content-visibility:auto] ${u.is_active ? '' : 'opacity-50'}`}
              >
                <div className="flex flex-wrap items-center gap-2">
                  <span className="font-semibold text-slate-900">{u.display_name}</span>
                  {!u.is_active && <Badge tone="slate">Deaktiviert</Badge>}
                  {u.totp_enabled && <Badge tone="emerald">2FA</Badge>}
                </div>
                <div className="text-sm text-slate-500">{u.email}</div>
                <div className="mt-2 flex gap-4 text-sm text-slate-700">
                  <span aria-busy={assignments ? undefined : true}>Partner {assignments ? partnerCount(u.email, assignments) : '–'}</span>
                  <span>Patienten {patientCount(u.email, responsibilities)}</span>
                </div>
              </article>
            ))}
          </div>
        </section>
      ))}
    </div>
  );
}
