// The roles the care service gives its staff, in the order the screens offer
// them. The server takes any role text; "user" is the older name of a nurse.
export const ROLE_OPTIONS = [
  { value: 'admin', label: 'Administrator' },
  { value: 'pdl', label: 'Pflegedienstleitung' },
  { value: 'pflegefachkraft', label: 'Pflegefachkraft' },
] as const;

export function roleLabel(role: string): string {
  if (role === 'user') return 'Pflegefachkraft';
  return ROLE_OPTIONS.find((o) => o.value === role)?.label ?? role;
}

// The role group a user is listed under, or null for a role outside the table.
export function roleGroup(role: string): string | null {
  if (role === 'user') return 'pflegefachkraft';
  return ROLE_OPTIONS.some((o) => o.value === role) ? role : null;
}

// A session opened with the organisation's recovery code names no account;
// the server answers "who am I" for it with this e-mail.
export const RECOVERY_EMAIL = '(recovery)';

export const isRecoveryAccess = (me: { email: string }) => me.email === RECOVERY_EMAIL;
