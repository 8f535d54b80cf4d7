// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { ThreadListReply } from '../../api/types';
import { practiceNameOf } from '../../lib/people';
import { arrivedText, DEFAULT_THREAD_FILTER, rowShowsMore, unreadTotal, visibleThreads } from './threadRules';

function thread(over: Partial<ThreadListReply>): ThreadListReply {
  return {
    id: 't', remote_ref: 'r', partner_id: 'p1', vorgang_typ: 'allgemein', vorgang_id: null, vorgang_remote_ref: null,
    patient_first_name: null, patient_last_name: null, patient_dob: null, titel: 'Versichertenkarten', created_at: '2025-01-01',
    updated_at: '2025-01-01', letzte_nachricht: null, letzte_nachricht_am: null, ungelesen_anzahl: 0, ...over,
  };
}

const practices = [{ id: 'p1', name: 'Praxis Dr. Weiß' }];
const list = [
  thread({ id: 'a', updated_at: '2025-01-02', patient_first_name: 'Anna', patient_last_name: 'Muster', vorgang_typ: 'hausbesuch', ungelesen_anzahl: 2 }),
  thread({ id: 'b', updated_at: '2025-01-05', partner_id: 'fremd', letzte_nachricht: 'Rückruf erbeten', ungelesen_anzahl: 1 }),
  thread({ id: 'c', updated_at: '2025-01-03', titel: 'Rezepte Q1' }),
];

describe('visible threads', () => {
  it.each([
    [{}, ['b', 'c', 'a']],
    [{ search: 'ANNA' }, ['a']],
    [{ search: 'weiß' }, ['c', 'a']],
    [{ search: 'rückruf' }, ['b']],
    [{ typ: 'hausbesuch' }, ['a']],
    [{ partnerId: 'p1' }, ['c', 'a']],
  ])('%j', (over, want) => {
    expect(visibleThreads(list, { ...DEFAULT_THREAD_FILTER, ...over }, practices).map((t) => t.id)).toEqual(want);
  });

  it('counts unread over all threads and names an unknown partner', () => {
    expect(unreadTotal(list)).toBe(3);
    expect(practiceNameOf(practices, 'fremd')).toBe('Unbekannte Praxis');
  });
});

describe('the open conversation follows its row in the list', () => {
  const shown = { updated_at: '2026-12-17T09:30:00.000+00:00' };
  it.each([
    ['the same row, all read', { updated_at: '2026-12-17T09:30:00.000+00:00', ungelesen_anzahl: 0 }, false],
    ["the practice's answer stored after it", { updated_at: '2026-12-17T09:30:33.120+00:00', ungelesen_anzahl: 1 }, true],
    ['a newer message, already read elsewhere', { updated_at: '2026-12-17T09:31:00.000+00:00', ungelesen_anzahl: 0 }, true],
    ['unread messages the conversation has not marked', { updated_at: '2026-12-17T09:30:00.000+00:00', ungelesen_anzahl: 2 }, true],
    ['a row older than the conversation', { updated_at: '2026-12-17T09:29:00.000+00:00', ungelesen_anzahl: 0 }, false],
  ])('%s', (_what, row, more) => {
    expect(rowShowsMore(row, shown)).toBe(more);
  });
});

describe('arrivedText', () => {
  const m = (id: string, richtung: 'eigene' | 'partner', text = 'Rezept liegt bereit', von = 'Dr. Adler') =>
    ({ id, richtung, text, gesendet_von: von }) as const;
  it.each([
    ['nothing new', ['1'], [m('1', 'partner')], null],
    ['the person’s own message', ['1'], [m('1', 'partner'), m('2', 'eigene')], null],
    ['one from the partner', ['1'], [m('1', 'partner'), m('2', 'partner', 'Bitte Karte mitbringen')], 'Neue Nachricht von Dr. Adler: Bitte Karte mitbringen'],
    ['two at once', [], [m('1', 'partner', 'A'), m('2', 'partner', 'B', 'MFA Berg')], '2 neue Nachrichten. Dr. Adler: A MFA Berg: B'],
  ] as const)('%s', (_, known, messages, text) => {
    expect(arrivedText(new Set(known), messages)).toBe(text);
  });
});
