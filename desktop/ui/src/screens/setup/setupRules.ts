// The set-up wizard's rules: the order of its steps and where "Zurück" and
// "Überspringen" lead, when the organisation's form may be sent and what it
// sends, and when a row of the team is complete.
import type { SetupRequest } from '../../api/types';
import { REQUIRED_TEXT } from '../../components';
import { emailCheck, isValidEmail, MIN_PASSWORD } from '../../lib/validation';

export const SETUP_STEPS = ['willkommen', 'praxis', 'recovery', 'team', 'benachrichtigungen', 'datenschutz', 'fertig'] as const;
export type SetupStep = (typeof SETUP_STEPS)[number];

// Once the organisation is set up there is no way back to its form, and the
// recovery code, shown once, is never offered again; the team may be skipped.
export const STEP_BACK: Partial<Record<SetupStep, SetupStep>> = {
  praxis: 'willkommen',
  team: 'recovery',
  benachrichtigungen: 'team',
  datenschutz: 'benachrichtigungen',
};
export const STEP_SKIP: Partial<Record<SetupStep, SetupStep>> = { team: 'benachrichtigungen' };

export function stepAfter(step: SetupStep): SetupStep {
  return SETUP_STEPS[Math.min(SETUP_STEPS.indexOf(step) + 1, SETUP_STEPS.length - 1)];
}

// How far the bar above the steps is filled: 0 on the first, 100 on the last.
export function progressPercent(step: SetupStep): number {
  return Math.round((SETUP_STEPS.indexOf(step) / (SETUP_STEPS.length - 1)) * 100);
}

export interface OrganisationForm {
  orgName: string;
  adminName: string;
  email: string;
  password: string;
  repeat: string;
}

export const EMPTY_ORGANISATION_FORM: OrganisationForm = { orgName: '', adminName: '', email: '', password: '', repeat: '' };

export function organisationFormValid(form: OrganisationForm): boolean {
  return (
    form.orgName.trim() !== '' &&
    form.adminName.trim() !== '' &&
    isValidEmail(form.email) &&
    form.password.length >= MIN_PASSWORD &&
    form.password === form.repeat
  );
}

// The e-mail is the login and is kept in lower case; the password as typed.
export function setupBody(form: OrganisationForm): SetupRequest {
  return {
    org_name: form.orgName.trim(),
    org_type: 'service_provider',
    admin_email: form.email.trim().toLowerCase(),
    admin_name: form.adminName.trim(),
    admin_password: form.password,
  };
}

export interface TeamRow {
  key: number;
  name: string;
  email: string;
  role: 'user' | 'admin';
  password: string;
  // Set once the server has created the person, so a second "Weiter" after a
  // failure sends only the rows still missing.
  created: boolean;
  // Why the row was not sent, shown beside its field until the field changes.
  nameError?: string;
  emailError?: string;
}

export const newTeamRow = (key: number, password: string): TeamRow => ({
  key,
  name: '',
  email: '',
  role: 'user',
  password,
  created: false,
});

export const isRowValid = (row: TeamRow) => row.name.trim() !== '' && isValidEmail(row.email);

export function rowErrors(row: TeamRow): Pick<TeamRow, 'nameError' | 'emailError'> {
  return {
    nameError: row.name.trim() === '' ? REQUIRED_TEXT : undefined,
    emailError: row.email.trim() === '' ? REQUIRED_TEXT : (emailCheck(row.email) ?? undefined),
  };
}

export function teamSubmitLabel(busy: boolean, rows: readonly TeamRow[]): string {
  if (busy) return 'Wird angelegt…';
  const created = rows.filter((r) => r.created).length;
  return `Weiter${created > 0 ? ` (${created} hinzugefügt)` : ''}`;
}
