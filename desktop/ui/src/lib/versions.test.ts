// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { changedBothWays, changedText, isNewer, rebase } from './versions';

const before = { notiz: '', dob: '1940-02-03', wgId: 'w1', ganztaegig: false };

describe('typed fields carried onto the current record', () => {
  it.each([
    [
      'the note typed here, the birth date saved elsewhere',
      { ...before, notiz: 'Allergie: Penicillin.' },
      { ...before, dob: '1940-02-04' },
      { ...before, notiz: 'Allergie: Penicillin.', dob: '1940-02-04' },
    ],
    ['nothing typed: the current record as it is', before, { ...before, wgId: 'w2', ganztaegig: true }, { ...before, wgId: 'w2', ganztaegig: true }],
    ['the same field both ways: what was typed', { ...before, wgId: '' }, { ...before, wgId: 'w2' }, { ...before, wgId: '' }],
    ['a field typed back to its old value takes the current one', before, { ...before, notiz: 'neu' }, { ...before, notiz: 'neu' }],
  ])('%s', (_what, mine, current, result) => {
    expect(rebase(before, mine, current)).toEqual(result);
  });

  it('names the fields changed here and there to different values, and those only', () => {
    const mine = { ...before, notiz: 'Schlüssel beim Nachbarn.', dob: '1940-02-04', wgId: 'w2' };
    const current = { ...before, notiz: 'Allergie: Penicillin.', dob: '1940-02-04', ganztaegig: true };
    expect(changedBothWays(before, mine, current)).toEqual(['notiz']);
  });
});

describe('which version is later', () => {
  it.each([
    ['2026-12-17T09:30:00.124Z', '2026-12-17T09:30:00.123Z', true],
    ['2026-12-17T09:30:00.123Z', '2026-12-17T09:30:00.123Z', false],
    ['2026-12-17T09:30:00.100Z', '2026-12-17T09:30:00Z', true],
    ['2026-12-17T09:30:00Z', '2026-12-17T09:30:00.100Z', false],
    ['2026-12-17T10:30:00+01:00', '2026-12-17T09:29:59.999Z', true],
  ])('%s after %s: %s', (version, than, later) => {
    expect(isNewer(version, than)).toBe(later);
  });
});

describe('what a dialog says of a change under it', () => {
  it.each([
    [{}, 'Inzwischen geändert (17.12.2026, 10:30).'],
    [{ by: 'der Praxis', now: 'Storniert' }, 'Inzwischen geändert von der Praxis: jetzt „Storniert“ (17.12.2026, 10:30).'],
    [{ now: 'Terminvorschlag' }, 'Inzwischen geändert: jetzt „Terminvorschlag“ (17.12.2026, 10:30).'],
  ])('%j', (what, text) => {
    expect(changedText('2026-12-17T09:30:00.000Z', what)).toBe(text);
  });
});
