// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { changedBothWays, changedText, doneText, isNewer, makerOf, rebase } from './versions';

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

  it('says a change that ended something as what it did', () => {
    expect(doneText('2026-12-17T09:30:00.000Z', 'storniert', 'der Praxis „Praxis Dr. Adler“')).toBe('Inzwischen von der Praxis „Praxis Dr. Adler“ storniert (17.12.2026, 10:30).');
    expect(doneText('2026-12-17T09:30:00.000Z', 'storniert')).toBe('Inzwischen storniert (17.12.2026, 10:30).');
  });
});

describe("who made a record's version, from the organisation's trail", () => {
  // Each change stamps its version, then writes its entry a moment later,
  // before the next change begins. Newest first, as the trail is listed.
  const created = { actor: 'chefin@x.de', at: '2026-12-17T09:00:00.000412+00:00' }; // its version: 09:00:00.000100
  const edited = { actor: 'paula@x.de', at: '2026-12-17T09:10:00.000300+00:00' }; // its version: 09:10:00.000050
  const trail = [edited, created];
  it.each([
    ['the creation, whose entry comes after its version', '2026-12-17T09:00:00.000100+00:00', 'chefin@x.de'],
    ["a colleague's edit", '2026-12-17T09:10:00.000050+00:00', 'paula@x.de'],
    ["the practice's cancellation after the edit: no entry follows it", '2026-12-17T09:20:00.000Z', null],
    ['a version between two entries is the later one\'s', '2026-12-17T09:05:00.000Z', 'paula@x.de'],
  ])('%s', (_what, version, maker) => {
    expect(makerOf(trail, version)).toBe(maker);
    expect(makerOf([...trail].reverse(), version)).toBe(maker);
  });
});
