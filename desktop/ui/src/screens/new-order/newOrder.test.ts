// @vitest-environment node
// The collective order's rules: request bodies, item summaries, the cart's
// changes, a last order taken again, the patient list and catalogue search.
import { describe, expect, it } from 'vitest';
import type { CatalogItemJson, RequestRow } from '../../api/types';
import { searchCatalog, suggestionSections, textList } from '../../lib/catalogSearch';
import type { DraftItem, DraftPatient } from '../../lib/draft';
import { itemFromRequest, itemSummary, lastOrderOf, moveCard, requestBodyOf, takeOver } from './orderItems';
import { listPatients } from './patientChoice';
import { withoutItem } from './sendOrder';

const patient: DraftPatient = { patientId: 'p1', remoteRef: 'r1', firstName: 'Anna', lastName: 'Muster', dob: '1940-02-03', posten: [] };
const item = (over: Partial<DraftItem>): DraftItem => ({ id: 'i', art: 'prescription', beschreibung: '', urgency: 'normal', ...over });

describe('request body of an item', () => {
  const base = {
    partner_id: 'B',
    direction: 'outgoing',
    patient_first_name: 'Anna',
    patient_last_name: 'Muster',
    patient_dob: '1940-02-03',
    batch_id: 'batch',
    patient_remote_ref: 'r1',
  };
  it.each([
    ['description and note joined', { beschreibung: ' Abc ', notiz: ' x ', menge: '10' }, { request_type: 'prescription', urgency: 'normal', description: 'Abc — x', quantity: 10 }],
    ['only a note', { beschreibung: '', notiz: 'nur Notiz' }, { request_type: 'prescription', urgency: 'normal', description: 'nur Notiz' }],
    ['neither: no description', { beschreibung: '  ' }, { request_type: 'prescription', urgency: 'normal' }],
    ['a quantity that is no whole number is left out', { beschreibung: 'a', menge: '2,5' }, { request_type: 'prescription', urgency: 'normal', description: 'a' }],
    [
      'follow-up with services as JSON text',
      { art: 'follow_up', urgency: 'urgent', verordnungsart: 'erst', heilmittelLeistungen: ['wundversorgung', 'portversorgung'], frequency: '2x', durationFrom: '2026-12-01' },
      {
        request_type: 'follow_up',
        urgency: 'urgent',
        verordnungsart: 'erst',
        heilmittel_leistungen: '["wundversorgung","portversorgung"]',
        frequency: '2x',
        duration_from: '2026-12-01',
      },
    ],
    [
      'transport, false flags are sent',
      { art: 'transport', beschreibung: 'Dialyse Mitte', transportZiel: 'dialyse', transportTermin: '2026-12-20T07:30', transportRueckfahrt: false, transportBegleitperson: false, transportArt: 'sitzend' },
      {
        request_type: 'transport',
        urgency: 'normal',
        description: 'Dialyse Mitte',
        transport_ziel: 'dialyse',
        transport_termin: '2026-12-20T07:30',
        transport_rueckfahrt: false,
        transport_art: 'sitzend',
        transport_begleitperson: false,
      },
    ],
    ['catalogue item', { beschreibung: 'Ramipril 5 mg', catalogItemId: 'cat-ramipril', gewaehlteVariante: '5 mg', grund: 'Urlaub' }, { request_type: 'prescription', urgency: 'normal', description: 'Ramipril 5 mg', catalog_item_id: 'cat-ramipril', gewaehlte_variante: '5 mg', grund: 'Urlaub' }],
  ] as const)('%s', (_, over, expected) => {
    expect(requestBodyOf('B', patient, item(over as Partial<DraftItem>), 'batch')).toEqual({ ...base, ...expected });
  });
});

describe('item summary', () => {
  it.each([
    [{ beschreibung: 'Ramipril 5 mg', menge: '10', grund: 'Urlaub', notiz: 'x' }, 'Rezept: Ramipril 5 mg · Menge 10 · Grund: Urlaub · x'],
    [{ art: 'follow_up', verordnungsart: 'folge', heilmittelLeistungen: ['wundversorgung', 'blutzuckermessung'], beschreibung: 'Kommentar' }, 'Folgeverordnung: Folgeverordnung · Wundversorgung, Blutzuckermessung · Kommentar'],
    [{ art: 'follow_up', verordnungsart: 'erst' }, 'Folgeverordnung: Erstverordnung'],
    [
      { art: 'transport', transportZiel: 'dialyse', transportEinrichtung: 'Zentrum', transportTermin: '2026-12-20T07:30', transportArt: 'liegend', transportRueckfahrt: true, transportBegleitperson: true, transportRegelmaessig: 'woechentlich' },
      'Transportschein: Dialyse · Zentrum · 20.12.2026 07:30 · Liegend · Hin- und Rückfahrt · Begleitperson · Wöchentlich',
    ],
    [{ art: 'besonders', beschreibung: 'roh' }, 'Unbekannt: roh'],
  ])('%j', (over, text) => {
    expect(itemSummary(item(over as Partial<DraftItem>))).toBe(text);
  });
});

describe('cart', () => {
  const p = (id: string) => ({ id, remote_ref: 'r' + id, first_name: 'F' + id, last_name: 'L' + id, dob: '1950-01-01' });
  const inCart = (id: string, posten: DraftItem[] = []) => ({ patientId: id, remoteRef: 'r' + id, firstName: 'F' + id, lastName: 'L' + id, dob: '1950-01-01', posten });

  it('taking over keeps the cart order and items, appends the new, drops the deselected with their items', () => {
    const cart = [inCart('a', [item({ id: 'x' })]), inCart('b', [item({ id: 'y' })]), inCart('c')];
    const result = takeOver(cart, [p('c'), p('d'), p('a')]);
    expect(result.map((x) => [x.patientId, x.posten.map((i) => i.id)])).toEqual([
      ['a', ['x']],
      ['c', []],
      ['d', []],
    ]);
  });

  it.each([
    [0, 2, ['b', 'c', 'a']],
    [2, 0, ['c', 'a', 'b']],
    [1, 1, ['a', 'b', 'c']],
    [0, 5, ['a', 'b', 'c']],
  ])('moving card %i onto %i', (from, to, expected) => {
    expect(moveCard(['a', 'b', 'c'], from, to)).toEqual(expected);
  });

  it('a sent item leaves the cart, its patient stays', () => {
    const cart = [inCart('a', [item({ id: 'x' }), item({ id: 'y' })]), inCart('b', [item({ id: 'z' })])];
    expect(withoutItem(cart, 'a', 'x').map((c) => c.posten.map((i) => i.id))).toEqual([['y'], ['z']]);
    expect(cart[0].posten).toHaveLength(2);
  });
});

describe("a patient's last order", () => {
  const r = (id: string, created_at: string, batch_id: string | null, over: Partial<RequestRow> = {}) =>
    ({ id, created_at, batch_id, request_type: 'prescription', description: id, quantity: null, urgency: 'normal', ...over }) as RequestRow;

  it.each([
    ['none', [], []],
    ['the newest alone without a batch', [r('a', '2026-12-01T10:00:00Z', 'b1'), r('b', '2026-12-02T10:00:00Z', null)], ['b']],
    ['the newest with its whole batch', [r('a', '2026-12-01T10:00:00Z', 'b1'), r('c', '2026-12-03T10:00:00Z', 'b1'), r('b', '2026-12-02T10:00:00Z', null)], ['a', 'c']],
  ])('%s', (_, history, ids) => {
    expect(lastOrderOf(history).map((x) => x.id)).toEqual(ids);
  });

  it('turns a request into an item with what it has', () => {
    const made = itemFromRequest(
      r('a', '2026-12-01T10:00:00Z', null, {
        request_type: 'follow_up',
        description: null,
        quantity: 4,
        urgency: 'urgent',
        verordnungsart: 'folge',
        heilmittel_leistungen: '["wundversorgung"]',
        transport_rueckfahrt: false,
        frequency: '',
      }),
    );
    const { id, ...rest } = made;
    expect(id).toMatch(/^[0-9a-f-]{36}$/);
    expect(JSON.parse(JSON.stringify(rest))).toEqual({
      art: 'follow_up',
      beschreibung: '',
      urgency: 'urgent',
      menge: '4',
      verordnungsart: 'folge',
      heilmittelLeistungen: ['wundversorgung'],
      transportRueckfahrt: false,
    });
  });
});

describe('catalogue picker', () => {
  const c = (id: string, kategorie: string, name: string, over: Partial<CatalogItemJson> = {}) =>
    ({ id, kategorie, name, wirkstoff: null, handelsnamen: null, varianten: '[]', ...over }) as CatalogItemJson;
  const catalog = [
    c('ram', 'medikamente', 'Ramipril', { wirkstoff: 'Ramipril', handelsnamen: '["Delix"]', varianten: '["2,5 mg","5 mg"]' }),
    c('gaze', 'wundversorgung', 'Mullbinde', { varianten: 'kaputt' }),
    c('roll', 'hilfsmittel', 'Rollator', { wirkstoff: null }),
  ];

  it.each([
    ['by name, one hit per variant', 'medikamente', 'RAMI', ['ram::2,5 mg', 'ram::5 mg']],
    ['by trade name', 'medikamente', 'delix', ['ram::2,5 mg', 'ram::5 mg']],
    ['other categories left out', 'hilfsmittel', 'rami', []],
    ['without category the whole catalogue; no list of variants: one hit', undefined, 'mull', ['gaze::']],
    ['blank query: nothing', undefined, '  ', []],
  ])('%s', (_, category, query, keys) => {
    expect(searchCatalog(catalog, category, query).map((h) => h.key)).toEqual(keys);
  });

  const ordered = (catalog_item_id: string, gewaehlte_variante: string | null) => ({ catalog_item_id, gewaehlte_variante });

  it.each([
    ['nothing ordered: no section', [], null],
    ['the strength ordered, not the first one', [ordered('ram', '5 mg')], ['Ramipril 5 mg']],
    [
      'each variant ordered, items and variants newest first, a repeat once',
      [ordered('roll', null), ordered('ram', '5 mg'), ordered('ram', '2,5 mg'), ordered('roll', null)],
      ['Rollator', 'Ramipril 5 mg', 'Ramipril 2,5 mg'],
    ],
    ['an order without a variant: the item alone', [ordered('ram', null)], ['Ramipril']],
    ['a variant since taken off the catalogue is still what was ordered', [ordered('ram', '10 mg')], ['Ramipril 10 mg']],
    ['an item no longer in the catalogue is skipped', [ordered('gibt-es-nicht', '1 mg')], null],
  ] as const)('already prescribed: %s', (_, patient, labels) => {
    const section = suggestionSections(catalog, { patient, favorites: [], practice: [] }).find((s) => s.title === '👤 Bereits für diesen Patienten verordnet');
    expect(section?.hits.map((h) => h.label) ?? null).toEqual(labels);
  });

  it('favourites stand for their item with its first variant, unknown ids skipped, empty sections left out', () => {
    const sections = suggestionSections(catalog, { patient: [], favorites: ['ram', 'gibt-es-nicht'], practice: ['roll', 'roll'] });
    expect(sections.map((s) => [s.title, s.hits.map((h) => h.label)])).toEqual([
      ['❤️ Meine Favoriten', ['Ramipril 2,5 mg']],
      ['🏥 Praxisfavoriten', ['Rollator']],
    ]);
  });

  it.each([
    ['["a","b"]', ['a', 'b']],
    ['[1,"b"]', ['b']],
    ['{"a":1}', []],
    ['kein json', []],
    [null, []],
  ])('textList(%j)', (text, list) => {
    expect(textList(text)).toEqual(list);
  });
});

describe('patient step list', () => {
  const p = (first: string, last: string, over = {}) => ({ first_name: first, last_name: last, is_favorite: false, open_request_count: 0, last_request_at: null as string | null, ...over });
  const list = [
    p('Clara', 'Klein', { last_request_at: '2026-12-01T10:00:00Z' }),
    p('Anna', 'Muster', { is_favorite: true, open_request_count: 2 }),
    p('Bernd', 'Beispiel', { last_request_at: '2026-12-05T10:00:00Z' }),
    p('Änne', 'Ärger'),
  ];
  const names = (ps: typeof list) => ps.map((x) => x.last_name);

  it.each([
    ['alle', '', ['Ärger', 'Beispiel', 'Klein', 'Muster']],
    ['favoriten', '', ['Muster']],
    ['offen', '', ['Muster']],
    ['zuletzt', '', ['Beispiel', 'Klein', 'Muster', 'Ärger']],
    ['alle', 'ÄNNE ä', ['Ärger']],
    ['alle', 'a mu', ['Muster']],
  ] as const)('%s, query %j', (choice, query, expected) => {
    expect(names(listPatients(list, query, choice))).toEqual(expected);
  });
});
