// Who works on what: the user's display names, and which requests are the
// user's own concern ("mine") through partner assignments or patient
// responsibilities. The dashboard, the inbox and the archive read them.

interface NamedUser {
  email: string;
  display_name: string;
}

// A colleague as the others know them: the account's display name, with the
// e-mail beside it where another account has the same name; without a name,
// the part of the e-mail before the at sign.
export function displayNameOf(users: readonly NamedUser[], email: string): string {
  const user = users.find((u) => u.email.toLowerCase() === email.toLowerCase());
  if (user?.display_name) {
    const shared = users.some((u) => u !== user && u.display_name === user.display_name);
    return shared ? `${user.display_name} (${user.email})` : user.display_name;
  }
  const at = email.indexOf('@');
  return at >= 0 ? email.slice(0, at) : email;
}

// Who made a change, as "Inzwischen … von …" names them: a colleague, or the
// partner practice, each by name.
export type Changer = { colleague: string } | { practice: string };

export const changerText = (c: Changer): string => ('colleague' in c ? c.colleague : `der Praxis „${c.practice}“`);

// The one a record's history names for a change: an account of the
// organisation is a colleague; any other address is a person of the partner
// practice (its envelopes carry that person's e-mail), named as the practice.
// A job ("system") names nobody.
export function changerOfActor(actor: string, users: readonly NamedUser[], practiceName: string): Changer | null {
  if (!actor || actor === 'system') return null;
  return users.some((u) => u.email.toLowerCase() === actor.toLowerCase())
    ? { colleague: displayNameOf(users, actor) }
    : { practice: practiceName };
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

// One patient in an address's query (the sidebar's search opens the archive
// with it), and back; null when one of the three is missing.
const KEY_PARAMS = ['patient_first_name', 'patient_last_name', 'patient_dob'] as const;

export function patientParams(p: PatientKey): string {
  return new URLSearchParams({ [KEY_PARAMS[0]]: p.first_name, [KEY_PARAMS[1]]: p.last_name, [KEY_PARAMS[2]]: p.dob }).toString();
}

export function patientOfParams(query: URLSearchParams): PatientKey | null {
  const [first_name, last_name, dob] = KEY_PARAMS.map((k) => query.get(k));
  return first_name && last_name && dob ? { first_name, last_name, dob } : null;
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
