// The staff overview's figures: per user the partners assigned and the
// distinct patients the user answers for, and the role groups shown.
import type { UserEntry } from '../../api/types';
import type { Responsibility } from '../../lib/people';
import { ROLE_OPTIONS, roleGroup } from '../../lib/roles';

export function partnerCount(email: string, assignments: readonly (readonly string[])[]): number {
  return assignments.filter((emails) => emails.includes(email)).length;
}

export function patientCount(email: string, responsibilities: readonly Responsibility[]): number {
  const keys = new Set(
    responsibilities
      .filter((r) => r.primary_employee_email === email || r.deputy_employee_email === email)
      .map((r) => JSON.stringify([r.first_name, r.last_name, r.dob])),
  );
  return keys.size;
}

// Groups in the order of the role table, each with its users in list order;
// a group without members and users of other roles are left out.
export function roleGroups<U extends Pick<UserEntry, 'role'>>(users: readonly U[]): { role: string; label: string; users: U[] }[] {
  return ROLE_OPTIONS.map((o) => ({ role: o.value, label: o.label, users: users.filter((u) => roleGroup(u.role) === o.value) })).filter(
    (g) => g.users.length > 0,
  );
}
