// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { CatalogItemJson } from '../../api/types';
import { automationName, intervalFromInput, itemsJson, pickerHits, preselectedPatient, requestTypeOfCategory } from './automationRules';

describe('items_json', () => {
  it('writes art, beschreibung, catalogItemId, gewaehlteVariante in this order and nothing else', () => {
    const text = itemsJson([
      { id: 'page-1', art: 'prescription', beschreibung: 'Ramipril 5 mg', catalogItemId: 'cat-7', gewaehlteVariante: '5 mg' },
      { id: 'page-2', art: 'aids', beschreibung: 'Rollator' },
      { id: 'page-3', art: 'dressing_materials', beschreibung: 'Pflaster', catalogItemId: 'cat-9' },
    ]);
    expect(text).toBe(
      '[{"art":"prescription","beschreibung":"Ramipril 5 mg","catalogItemId":"cat-7","gewaehlteVariante":"5 mg"},' +
        '{"art":"aids","beschreibung":"Rollator"},' +
        '{"art":"dressing_materials","beschreibung":"Pflaster","catalogItemId":"cat-9"}]',
    );
  });
});

describe('request type of a catalogue category', () => {
  it.each([
    ['medikamente', 'prescription'],
    ['wundversorgung', 'dressing_materials'],
    ['hilfsmittel', 'aids'],
    ['inkontinenz', 'aids'],
    ['ernaehrung', 'other'],
    ['diagnostik', 'other'],
    ['verbandmittel', 'other'],
    ['toString', 'other'],
  ])('%s → %s', (k, want) => expect(requestTypeOfCategory(k)).toBe(want));
});

it('names an automation after its items when no name was typed', () => {
  const items = [
    { id: '1', art: 'prescription', beschreibung: 'Ramipril 5 mg' },
    { id: '2', art: 'aids', beschreibung: 'Rollator' },
  ];
  expect(automationName('  ', items)).toBe('Ramipril 5 mg, Rollator');
  expect(automationName(' Monatlich ', items)).toBe('Monatlich');
});

describe('interval field', () => {
  it.each([
    ['14', 14],
    ['0', 1],
    ['', 1],
    ['abc', 1],
    ['-3', 1],
    ['7.9', 7],
  ])('%j → %i', (text, want) => expect(intervalFromInput(text)).toBe(want));
});

describe('patient preselected in the dialog', () => {
  const locked = (id: string) => ({ id, versicherung_status: 'angefordert', versicherung_override_grund: null }) as const;
  const open = (id: string) => ({ id, versicherung_status: 'bestaetigt', versicherung_override_grund: null }) as const;
  const released = (id: string) => ({ id, versicherung_status: 'angefordert', versicherung_override_grund: 'Notfall' }) as const;
  it.each([
    ['keeps the one chosen before', [open('a'), locked('b')], 'b', 'b'],
    ['else the first that is not locked', [locked('a'), open('b')], 'x', 'b'],
    ['a released one counts as not locked', [locked('a'), released('c')], '', 'c'],
    ['else the first, locked as it is', [locked('a'), locked('b')], '', 'a'],
    ['nothing without patients', [], 'a', ''],
  ])('%s', (_, patients, previous, want) => expect(preselectedPatient(patients, previous)).toBe(want));
});

describe('catalogue search of the item picker', () => {
  const item = (id: string, name: string, over: Partial<CatalogItemJson> = {}): CatalogItemJson => ({
    id, name, kategorie: 'medikamente', wirkstoff: null, handelsnamen: null, varianten: '[]', darreichungsform: null,
    ist_organisationsspezifisch: false, quelle: 'test', unterkategorie: null, ...over,
  });
  const catalogue = [
    item('r', 'Ramipril', { varianten: '["2,5 mg","5 mg","10 mg"]' }),
    item('a', 'ASS', { wirkstoff: 'Acetylsalicylsäure', handelsnamen: '["Aspirin"]' }),
    item('x', 'Xipamid', { handelsnamen: 'kaputt', varianten: 'auch kaputt' }),
  ];
  it.each([
    ['ramipril', ['Ramipril 2,5 mg', 'Ramipril 5 mg', 'Ramipril 10 mg']],
    ['aspi', ['ASS']],
    ['SALICYL', ['ASS']],
    ['xip', ['Xipamid']],
    ['   ', []],
  ])('%j finds %j', (q, want) => expect(pickerHits(catalogue, q).map((h) => h.label)).toEqual(want));

  it('shows at most 30 rows', () => {
    const many = Array.from({ length: 20 }, (_, i) => item(`m${i}`, `Mull ${i}`, { varianten: '["klein","groß"]' }));
    const hits = pickerHits(many, 'mull');
    expect(hits).toHaveLength(30);
    expect(hits.at(-1)!.label).toBe('Mull 14 groß');
  });
});
