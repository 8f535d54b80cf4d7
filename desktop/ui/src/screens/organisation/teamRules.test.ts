// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { roleLabel } from '../../lib/roles';
import { partnerCount, patientCount, roleGroups } from './teamRules';

const r = (first_name: string, primary: string, deputy: string | null, dob = '1940-01-01') => ({
  first_name, last_name: 'Muster', dob, primary_employee_email: primary, deputy_employee_email: deputy,
});

describe('patients a user answers for', () => {
  it.each([
    ['primary for one, deputy for another', [r('Anna', 'u@x', null), r('Bernd', 'v@x', 'u@x')], 2],
    ['primary and deputy of the same key', [r('Anna', 'u@x', 'u@x')], 1],
    ['the same key twice', [r('Anna', 'u@x', null), r('Anna', 'v@x', 'u@x')], 1],
    ['same names, another birth date', [r('Anna', 'u@x', null), r('Anna', 'u@x', null, '1941-01-01')], 2],
    ['someone else only', [r('Anna', 'v@x', 'w@x')], 0],
  ])('%s → %i', (_, list, want) => expect(patientCount('u@x', list)).toBe(want));
});

it('counts the partners whose assignments hold the exact e-mail', () => {
  expect(partnerCount('u@x', [['u@x'], ['U@x'], ['v@x', 'u@x'], []])).toBe(2);
});

describe('roles', () => {
  it.each([
    ['admin', 'Administrator'],
    ['pdl', 'Pflegedienstleitung'],
    ['pflegefachkraft', 'Pflegefachkraft'],
    ['user', 'Pflegefachkraft'],
    ['praktikant', 'praktikant'],
  ])('%s is labelled %s', (role, want) => expect(roleLabel(role)).toBe(want));

  it('groups users by the role table, "user" with the nurses, unknown roles nowhere', () => {
    const users = [{ role: 'user', n: 1 }, { role: 'praktikant', n: 2 }, { role: 'admin', n: 3 }, { role: 'pflegefachkraft', n: 4 }];
    expect(roleGroups(users).map((g) => [g.label, g.users.map((u) => u.n)])).toEqual([
      ['Administrator', [3]],
      ['Pflegefachkraft', [1, 4]],
    ]);
  });
});
