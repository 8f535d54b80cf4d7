// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { REQUIRED_TEXT } from '../../components';
import { EMAIL_TEXT } from '../../lib/validation';
import {
  EMPTY_ORGANISATION_FORM,
  isRowValid,
  newTeamRow,
  organisationFormValid,
  progressPercent,
  rowErrors,
  setupBody,
  STEP_BACK,
  STEP_SKIP,
  stepAfter,
  teamSubmitLabel,
  type OrganisationForm,
  type SetupStep,
  type TeamRow,
} from './setupRules';

describe('the steps', () => {
  it.each<[SetupStep, SetupStep, SetupStep | undefined, SetupStep | undefined, number]>([
    ['willkommen', 'praxis', undefined, undefined, 0],
    ['praxis', 'recovery', 'willkommen', undefined, 17],
    ['recovery', 'team', undefined, undefined, 33],
    ['team', 'benachrichtigungen', 'recovery', 'benachrichtigungen', 50],
    ['benachrichtigungen', 'datenschutz', 'team', undefined, 67],
    ['datenschutz', 'fertig', 'benachrichtigungen', undefined, 83],
    ['fertig', 'fertig', undefined, undefined, 100],
  ])('%s: then %s, back to %s, skip to %s, %i %% done', (step, after, back, skip, percent) => {
    expect(stepAfter(step)).toBe(after);
    expect(STEP_BACK[step]).toBe(back);
    expect(STEP_SKIP[step]).toBe(skip);
    expect(progressPercent(step)).toBe(percent);
  });
});

describe("the organisation's form", () => {
  const full: OrganisationForm = {
    orgName: ' Pflegedienst Nord ',
    adminName: ' Anna Schmidt ',
    email: ' Anna.Schmidt@Nord.de ',
    password: ' 12345678',
    repeat: ' 12345678',
  };

  it.each<[string, Partial<OrganisationForm>, boolean]>([
    ['complete', {}, true],
    ['empty', EMPTY_ORGANISATION_FORM, false],
    ['without the service', { orgName: '   ' }, false],
    ['without the name', { adminName: ' ' }, false],
    ['with no e-mail address', { email: 'anna.schmidt' }, false],
    ['with seven characters', { password: '1234567', repeat: '1234567' }, false],
    ['with eight characters', { password: '12345678', repeat: '12345678' }, true],
    ['repeated differently', { repeat: '12345679' }, false],
  ])('%s: may be sent %s', (_name, change, valid) => {
    expect(organisationFormValid({ ...full, ...change })).toBe(valid);
  });

  it('sends the names trimmed, the login in lower case and the password as typed', () => {
    expect(setupBody(full)).toEqual({
      org_name: 'Pflegedienst Nord',
      org_type: 'service_provider',
      admin_email: 'anna.schmidt@nord.de',
      admin_name: 'Anna Schmidt',
      admin_password: ' 12345678',
    });
  });
});

describe('the team', () => {
  const row = (change: Partial<TeamRow>): TeamRow => ({ ...newTeamRow(1, 'Start123'), ...change });

  it.each<[string, Partial<TeamRow>, boolean, string | undefined, string | undefined]>([
    ['new', {}, false, REQUIRED_TEXT, REQUIRED_TEXT],
    ['named, no e-mail', { name: 'Ben' }, false, undefined, REQUIRED_TEXT],
    ['a blank name', { name: '  ', email: 'ben@nord.de' }, false, REQUIRED_TEXT, undefined],
    ['no e-mail address', { name: 'Ben', email: 'ben@nord' }, false, undefined, EMAIL_TEXT],
    ['complete', { name: 'Ben', email: 'ben@nord.de' }, true, undefined, undefined],
  ])('a row %s: complete %s, reasons %s / %s', (_name, change, valid, nameError, emailError) => {
    expect(isRowValid(row(change))).toBe(valid);
    expect(rowErrors(row(change))).toEqual({ nameError, emailError });
  });

  it('starts a row empty, as a user, with its start password', () => {
    expect(newTeamRow(7, 'Start123')).toEqual({ key: 7, name: '', email: '', role: 'user', password: 'Start123', created: false });
  });

  it.each<[boolean, boolean[], string]>([
    [false, [], 'Weiter'],
    [false, [false, false], 'Weiter'],
    [false, [true, false, true], 'Weiter (2 hinzugefügt)'],
    [true, [true], 'Wird angelegt…'],
  ])('busy %s with rows created %j: "%s"', (busy, created, label) => {
    expect(teamSubmitLabel(busy, created.map((c, i) => row({ key: i, created: c })))).toBe(label);
  });
});
