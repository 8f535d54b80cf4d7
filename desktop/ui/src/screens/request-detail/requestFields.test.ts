// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { RequestRow } from '../../api/types';
import { requestFields, serviceLabels } from './requestFields';

const base = { direction: 'outgoing', urgency: 'normal' } as RequestRow;
const fields = (over: Partial<RequestRow>) => Object.fromEntries(requestFields({ ...base, ...over }));

describe('request detail fields', () => {
  it.each([
    ['always direction and urgency', {}, { Richtung: 'Ausgehend', Dringlichkeit: 'Normal' }],
    ['incoming and urgent', { direction: 'incoming', urgency: 'urgent' }, { Richtung: 'Eingehend', Dringlichkeit: 'Dringend' }],
    ['only the end of the period', { duration_to: '2026-12-31' }, { Zeitraum: 'bis 31.12.2026' }],
    ['only the start', { duration_from: '2026-12-01' }, { Zeitraum: 'ab 01.12.2026' }],
    ['one way', { transport_rueckfahrt: false }, { Fahrt: 'Nur Hinfahrt' }],
    ['both ways, companion', { transport_rueckfahrt: true, transport_begleitperson: true }, { Fahrt: 'Hin- und Rückfahrt', Begleitperson: 'Erforderlich' }],
    ['no companion needed shows nothing', { transport_begleitperson: false }, {}],
    ['quantity 0 is a value', { quantity: 0 }, { Menge: '0' }],
    ['labels, unknown values as "Unbekannt"', { transport_ziel: 'dialyse', transport_art: 'hubschrauber' }, { Ziel: 'Dialyse', Transportart: 'Unbekannt' }],
    ['kind of prescription', { verordnungsart: 'folge' }, { Verordnungsart: 'Folgeverordnung' }],
    ['the reason of an order', { grund: 'Urlaub' }, { Grund: 'Urlaub' }],
    ['the reason of an order received from the partner', { direction: 'incoming', grund: 'Vorrat reicht nicht' }, { Richtung: 'Eingehend', Grund: 'Vorrat reicht nicht' }],
    ['appointment in Berlin time', { transport_termin: '2026-12-13T14:47:00Z' }, { Termin: '13.12.2026, 15:47' }],
  ])('%s', (_, over, expected) => {
    const { Richtung, Dringlichkeit, ...rest } = fields(over as Partial<RequestRow>);
    const shown: Record<string, string> = { Richtung, Dringlichkeit, ...rest };
    for (const [k, v] of Object.entries(expected)) expect(shown[k]).toBe(v);
    if (!('Richtung' in expected)) expect(Object.keys(rest)).toEqual(Object.keys(expected));
  });

  it.each([
    [null, null],
    ['["wundversorgung","neu"]', 'Wundversorgung, Unbekannt'],
    ['kein json', 'kein json'],
    ['[]', null],
  ])('services %j → %j', (json, expected) => {
    expect(serviceLabels(json)).toBe(expected);
  });
});
