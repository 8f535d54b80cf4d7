// Who works on what: the user's display names, and which requests are the
// user's own concern ("mine") through partner assignments or patient
// responsibilities. The dashboard, the inbox and the archive read them.

interface NamedUser {
  email: string;
  display_name: string;
}

// The user's display name, else the part of the e-mail before the at sign.
export function displayNameOf(users: readonly NamedUser[], email: string): string {
  const user = users.find((u) => u.email === email);
  if (user?.display_name) return user.display_name;
  const at = email.indexOf('@');
  return at >= 0 ? email.slice(0, at) : email;
}

// Whether a partner organisation is a doctor's practice (as opposed to
// another care service).
export const isPractice = (partner: { org_type?: string }) => partner.org_type === 'praxis';

// A partner practice's name by its id, for a record that names one the
// partner list no longer holds as well.
export function practiceNameOf(practices: readonly { id: string; name: string }[], partnerId: string): string {
  return practices.find((p) => p.id === partnerId)?.name ?? 'Unbekannte Praxis';
}

// Up to two initials of a display name, upper-case ("Anna Maria Berg" → "AM").
export function initialsOf(name: string): string {
  return name
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((word) => word[0].toUpperCase())
    .join('');
}

export interface PatientKey {
  first_name: string;
  last_name: string;
  dob: string;
}

export interface Responsibility extends PatientKey {
  primary_employee_email: string;
  deputy_employee_email: string | null;
}

interface RequestPatient {
  partner_id: string;
  patient_first_name: string;
  patient_last_name: string;
  patient_dob: string;
}

// A patient is one person by the exact three texts, as everywhere outside the
// patient table.
export function samePatient(request: RequestPatient, key: PatientKey): boolean {
  return (
    request.patient_first_name === key.first_name &&
    request.patient_last_name === key.last_name &&
    request.patient_dob === key.dob
  );
}

export function responsibilityOf<R extends Responsibility>(responsibilities: readonly R[], request: RequestPatient): R | undefined {
  return responsibilities.find((r) => samePatient(request, r));
}

export interface MineContext {
  email: string;
  assignedPartnerIds: readonly string[];
  responsibilities: readonly Responsibility[];
}

export function isMine(request: RequestPatient, mine: MineContext): boolean {
  if (mine.assignedPartnerIds.includes(request.partner_id)) return true;
  if (!mine.email) return false;
  return mine.responsibilities.some(
    (r) =>
      samePatient(request, r) && (r.primary_employee_email === mine.email || r.deputy_employee_email === mine.email),
  );
}
