// @vitest-environment node
// Runs in Europe/Berlin (ui_vitest sets TZ).
import { describe, expect, it } from 'vitest';
import type { HausbesuchReply } from '../../api/types';
import { newVisitBody, EMPTY_VISIT_FORM } from './newVisit';
import { DEFAULT_FILTER, proposalMoment, visibleVisits, visitActions, visitCounters } from './visitRules';

const NOW = Date.parse('2025-01-15T10:00:00.000Z');
const HOUR = 3_600_000;

function visit(over: Partial<HausbesuchReply>): HausbesuchReply {
  return {
    id: 'v', remote_ref: 'r', partner_id: 'p1', direction: 'outgoing', patient_first_name: 'Anna', patient_last_name: 'Muster',
    patient_dob: '1940-02-03', patient_remote_ref: null, grund: 'routinekontrolle', grund_freitext: null, prioritaet: 'routine',
    zeitraum_typ: 'diese_woche', zeitraum_von: null, zeitraum_bis: null, wunschzeit: null, hinweise: null, status: 'neu_angefragt',
    vorgeschlagen_von: null, vorgeschlagener_termin: null, bestaetigter_termin: null, ablehnungsgrund: null,
    durchfuehrung_notiz: null, wiederholung_intervall_tage: null, created_by: 'x', created_at: new Date(NOW).toISOString(),
    updated_at: new Date(NOW).toISOString(), ...over,
  };
}

describe('counters', () => {
  it.each([
    ['new, 49 hours old', visit({ created_at: new Date(NOW - 49 * HOUR).toISOString() }), { offen: 1, ueberfaellig: 1 }],
    ['new, 47 hours old', visit({ created_at: new Date(NOW - 47 * HOUR).toISOString() }), { offen: 1, ueberfaellig: 0 }],
    ['proposed by the practice', visit({ status: 'termin_vorgeschlagen', vorgeschlagen_von: 'praxis', vorgeschlagener_termin: '2025-01-16T13:30:00.000Z' }), { offen: 1, bestaetigungAusstehend: 1, dieseWoche: 1 }],
    ['own proposal', visit({ status: 'termin_vorgeschlagen', vorgeschlagen_von: 'pflegedienst', vorgeschlagener_termin: '2025-01-30T13:30:00.000Z' }), { offen: 1, bestaetigungAusstehend: 0, dieseWoche: 0 }],
    ['cancelled with a confirmed date tomorrow', visit({ status: 'storniert', bestaetigter_termin: '2025-01-16T09:00:00.000Z' }), { offen: 0, dieseWoche: 1 }],
    ['in query', visit({ status: 'in_pruefung' }), { offen: 1, rueckfragen: 1 }],
    ['carried out', visit({ status: 'durchgefuehrt' }), { offen: 0 }],
  ])('%s', (_, v, want) => {
    expect(visitCounters([v], NOW)).toMatchObject(want);
  });

  // "Diese Woche" runs from today to today + 7 in Berlin days, whatever the
  // UTC date of the moment or of now.
  it.each([
    // Now is 00:30 on 16 January in Berlin, still the 15th in UTC.
    ['23:30 in Berlin on the last day, the 23rd', '2025-01-15T23:30:00.000Z', '2025-01-23T22:30:00.000Z', 1],
    ['00:30 in Berlin the day after the last', '2025-01-15T23:30:00.000Z', '2025-01-23T23:30:00.000Z', 0],
    ['today in Berlin, yesterday in UTC', '2025-01-15T23:30:00.000Z', '2025-01-15T23:15:00.000Z', 1],
    ['23:30 yesterday in Berlin, today in UTC', '2025-01-15T23:30:00.000Z', '2025-01-15T22:30:00.000Z', 0],
    ['summer: 01:30 in Berlin the day after the last, the last day in UTC', '2025-07-01T08:00:00.000Z', '2025-07-08T23:30:00.000Z', 0],
  ])('%s', (_, now, termin, count) => {
    expect(visitCounters([visit({ status: 'bestaetigt', bestaetigter_termin: termin })], Date.parse(now)).dieseWoche).toBe(count);
  });
});

describe('list', () => {
  const nameOf = () => 'Praxis Dr. Weiß';
  it('searches the reason label, keeps open ones by default and sorts by priority, then newest', () => {
    const list = [
      visit({ id: 'a', grund: 'fieber', prioritaet: 'heute', created_at: '2025-01-10T00:00:00Z' }),
      visit({ id: 'b', grund: 'fieber', prioritaet: 'heute', created_at: '2025-01-12T00:00:00Z' }),
      visit({ id: 'c', grund: 'fieber', prioritaet: 'notfall', created_at: '2025-01-01T00:00:00Z' }),
      visit({ id: 'd', grund: 'fieber', status: 'abgeschlossen' }),
      visit({ id: 'e', grund: 'labor' }),
    ];
    expect(visibleVisits(list, { ...DEFAULT_FILTER, search: ' FIEBER ' }, nameOf).map((v) => v.id)).toEqual(['c', 'b', 'a']);
    expect(visibleVisits(list, { ...DEFAULT_FILTER, search: 'weiß' }, nameOf).map((v) => v.id)).toEqual(['c', 'b', 'a', 'e']);
  });
});

describe('actions by status', () => {
  it.each([
    [visit({ status: 'termin_vorgeschlagen', vorgeschlagener_termin: 'x' }), ['bestaetigen', 'gegenvorschlag', 'ablehnen', 'stornieren']],
    [visit({ status: 'neu_angefragt' }), ['vorschlagen', 'ablehnen', 'stornieren']],
    [visit({ status: 'bestaetigt', bestaetigter_termin: 'x' }), []],
    [visit({ status: 'durchgefuehrt' }), ['fertig']],
    [visit({ status: 'abgelehnt' }), []],
    [visit({ status: 'storniert' }), []],
    [visit({ status: 'abgeschlossen' }), []],
  ])('%#', (v, want) => {
    expect(visitActions(v)).toEqual(want);
  });
});

describe('moments and bodies', () => {
  it.each([
    ['2025-01-20T14:30', '2025-01-20T13:30:00.000Z'],
    ['2025-07-20T14:30', '2025-07-20T12:30:00.000Z'],
    ['', null],
  ])('%s local is sent as %s', (local, want) => {
    expect(proposalMoment(local)).toBe(want);
  });

  it('leaves out empty texts and the dates of another period', () => {
    const patient = { first_name: 'Anna', last_name: 'Muster', dob: '1940-02-03', remote_ref: 'ref' };
    const body = newVisitBody({ ...EMPTY_VISIT_FORM, partnerId: 'p', zeitraumVon: '2025-01-20', hinweise: '  ', grundFreitext: ' Fieber seit gestern ' }, patient);
    expect(body).toEqual({
      partner_id: 'p', patient_first_name: 'Anna', patient_last_name: 'Muster', patient_dob: '1940-02-03', patient_remote_ref: 'ref',
      grund: 'routinekontrolle', grund_freitext: 'Fieber seit gestern', prioritaet: 'routine', zeitraum_typ: 'diese_woche',
    });
  });
});
