// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { readDraftContent, writeDraftContent, type DraftContent } from './draft';
import { safeFileName, uniqueFileNames } from './fileNames';
import { changerOfActor, changerText, displayNameOf, initialsOf, isMine } from './people';
import { newUuid } from './uuid';

describe('draft writer', () => {
  const patient = { patientId: 'p1', remoteRef: 'r1', firstName: 'Max', lastName: 'Muster', dob: '1950-01-01' };

  it.each([
    [
      'optional keys absent when empty, the quantity as text',
      {
        patienten: [
          {
            ...patient,
            posten: [
              {
                id: 'i1',
                art: 'prescription',
                beschreibung: 'Abc',
                urgency: 'normal',
                menge: '10',
                notiz: '',
                grund: undefined,
                heilmittelLeistungen: [],
                transportRueckfahrt: undefined,
              },
            ],
          },
        ],
        allgemeineNotiz: '',
      },
      '{"patienten":[{"patientId":"p1","remoteRef":"r1","firstName":"Max","lastName":"Muster","dob":"1950-01-01","posten":[{"id":"i1","art":"prescription","beschreibung":"Abc","urgency":"normal","menge":"10"}]}]}',
    ],
    [
      'the four fixed item keys stay, even empty; false flags are values',
      {
        patienten: [
          {
            ...patient,
            posten: [
              {
                id: 'i2',
                art: 'transport',
                beschreibung: '',
                urgency: '',
                transportZiel: 'dialyse',
                transportRueckfahrt: false,
                heilmittelLeistungen: ['wundversorgung'],
              },
            ],
          },
        ],
        allgemeineNotiz: 'Urlaub',
      },
      '{"patienten":[{"patientId":"p1","remoteRef":"r1","firstName":"Max","lastName":"Muster","dob":"1950-01-01","posten":[{"id":"i2","art":"transport","beschreibung":"","urgency":"normal","heilmittelLeistungen":["wundversorgung"],"transportZiel":"dialyse","transportRueckfahrt":false}]}],"allgemeineNotiz":"Urlaub"}',
    ],
    ['an empty cart', { patienten: [] }, '{"patienten":[]}'],
  ])('%s', (_, content, expected) => {
    expect(writeDraftContent(content as DraftContent)).toBe(expected);
    expect(writeDraftContent(readDraftContent(expected))).toBe(expected);
  });

  it('keys the writer does not know are not written', () => {
    const content = { patienten: [{ ...patient, extra: 1, posten: [{ id: 'i', art: 'other', beschreibung: 'x', urgency: 'normal', foo: 'bar' }] }] };
    expect(writeDraftContent(content as unknown as DraftContent)).not.toMatch(/extra|foo/);
  });
});

describe('draft reader', () => {
  it.each([
    ['not JSON', 'kaputt', { patienten: [] }],
    ['not an object', '[1,2]', { patienten: [] }],
    ['no patients', '{}', { patienten: [] }],
    [
      "an automation's items",
      '{"patienten":[{"patientId":"p","remoteRef":"r","firstName":"A","lastName":"B","dob":"1940-02-02","posten":[{"id":"x","art":"prescription","beschreibung":"Ramipril 5 mg","menge":"3","urgency":"normal","catalogItemId":"c1","gewaehlteVariante":"5 mg","grund":"Vorrat reicht nicht","notiz":null}]}]}',
      {
        patienten: [
          {
            patientId: 'p',
            remoteRef: 'r',
            firstName: 'A',
            lastName: 'B',
            dob: '1940-02-02',
            posten: [
              {
                id: 'x',
                art: 'prescription',
                beschreibung: 'Ramipril 5 mg',
                urgency: 'normal',
                menge: '3',
                catalogItemId: 'c1',
                gewaehlteVariante: '5 mg',
                grund: 'Vorrat reicht nicht',
              },
            ],
          },
        ],
      },
    ],
    [
      '"Erneut anfordern" items, a number as quantity, a missing urgency',
      '{"patienten":[{"patientId":"p","posten":[{"id":"y","art":"aids","beschreibung":"Rollator"},{"id":"z","art":"other","beschreibung":"","menge":4}]}],"allgemeineNotiz":"n"}',
      {
        patienten: [
          {
            patientId: 'p',
            remoteRef: '',
            firstName: '',
            lastName: '',
            dob: '',
            posten: [
              { id: 'y', art: 'aids', beschreibung: 'Rollator', urgency: 'normal' },
              { id: 'z', art: 'other', beschreibung: '', urgency: 'normal', menge: '4' },
            ],
          },
        ],
        allgemeineNotiz: 'n',
      },
    ],
  ])('%s', (_, text, expected) => {
    expect(readDraftContent(text)).toEqual(expected);
  });
});

describe('file names for one folder', () => {
  it.each([
    ['Muster_Max_../../.bashrc', 'Muster_Max_.._.._.bashrc'],
    ['../../x.pdf', '_.._x.pdf'],
    ['..', 'Dokument'],
    ['  .versteckt', 'versteckt'],
    ['', 'Dokument'],
    ['a\\b:c*d?e"f<g>h|i', 'a_b_c_d_e_f_g_h_i'],
    ['Zeile\nzwei\u0000\u007f.pdf', 'Zeile_zwei__.pdf'],
    ['C:\\Windows\\win.ini', 'C__Windows_win.ini'],
    ['Müller_Jörg_Rezept.pdf', 'Müller_Jörg_Rezept.pdf'],
    // Bidirectional formatting is dropped, C1 controls are replaced.
    ['Rechnung\u202Efdp.exe', 'Rechnungfdp.exe'],
    ['\u2067Rezept\u2069\u200f\u200e\u061c\u202a\u202b\u202c\u202d\u2066\u2068.pdf', 'Rezept.pdf'],
    ['\u202E.bashrc', 'bashrc'],
    ['\u202E', 'Dokument'],
    ['a\u0085b\u009bc.pdf', 'a_b_c.pdf'],
    ['עמית_כהן_מרשם.pdf', 'עמית_כהן_מרשם.pdf'],
  ])('%j → %j', (name, expected) => {
    expect(safeFileName(name)).toBe(expected);
  });

  it.each([
    [['Rezept.pdf', 'Rezept.pdf', 'Rezept.pdf'], ['Rezept.pdf', 'Rezept (2).pdf', 'Rezept (3).pdf']],
    [['a.pdf', 'A.PDF'], ['a.pdf', 'A (2).PDF']],
    [['Rezept (2).pdf', 'Rezept.pdf', 'Rezept.pdf'], ['Rezept (2).pdf', 'Rezept.pdf', 'Rezept (3).pdf']],
    [['ohne', 'ohne'], ['ohne', 'ohne (2)']],
    [['../x', '/x'], ['_x', '_x (2)']],
  ])('%j → %j', (names, expected) => {
    expect(uniqueFileNames(names)).toEqual(expected);
  });

  // The same batch saved twice into one folder: the second set takes the next free numbers.
  it.each([
    [['Rezept.pdf', 'Rezept.pdf'], [], ['Rezept.pdf', 'Rezept (2).pdf']],
    [['Rezept.pdf', 'Rezept.pdf'], ['Rezept.pdf', 'Rezept (2).pdf'], ['Rezept (3).pdf', 'Rezept (4).pdf']],
    [['REZEPT.pdf'], ['rezept.PDF'], ['REZEPT (2).pdf']],
    [['Rezept.pdf'], ['Rezept (2).pdf'], ['Rezept.pdf']],
    [['ohne', 'x.pdf'], ['ohne', 'ohne (2)', 'Unterordner'], ['ohne (3)', 'x.pdf']],
    [['../x'], ['_x'], ['_x (2)']],
  ])('%j into a folder holding %j → %j', (names, existing, expected) => {
    expect(uniqueFileNames(names, existing)).toEqual(expected);
  });
});

describe('people', () => {
  const users = [
    { email: 'anna@x.de', display_name: 'Anna Maria Berg' },
    { email: 'leer@x.de', display_name: '' },
    { email: 'paula@x.de', display_name: 'Paula Pflege' },
    { email: 'p.pflege@x.de', display_name: 'Paula Pflege' },
  ];

  it.each([
    ['anna@x.de', 'Anna Maria Berg'],
    ['Anna@X.de', 'Anna Maria Berg'],
    ['leer@x.de', 'leer'],
    ['fremd@y.de', 'fremd'],
    ['ohne-at', 'ohne-at'],
    ['paula@x.de', 'Paula Pflege (paula@x.de)'],
    ['p.pflege@x.de', 'Paula Pflege (p.pflege@x.de)'],
  ])('displayNameOf(%s) = %s', (email, expected) => {
    expect(displayNameOf(users, email)).toBe(expected);
  });

  // Whom "Inzwischen … von …" names for an actor of a record's history.
  it.each([
    ['anna@x.de', 'Anna Maria Berg'],
    ['paula@x.de', 'Paula Pflege (paula@x.de)'],
    ['adler@praxis-adler.example', 'der Praxis „Praxis Dr. Adler“'],
    ['system', null],
    ['', null],
  ])('changerOfActor(%s) = %s', (actor, expected) => {
    const c = changerOfActor(actor, users, 'Praxis Dr. Adler');
    expect(c && changerText(c)).toBe(expected);
  });

  it.each([
    ['Anna Maria Berg', 'AM'],
    ['anna', 'A'],
    ['  berta   c ', 'BC'],
  ])('initialsOf(%s) = %s', (name, expected) => {
    expect(initialsOf(name)).toBe(expected);
  });

  const request = { partner_id: 'p1', patient_first_name: 'Max', patient_last_name: 'Muster', patient_dob: '1950-01-01' };
  const resp = (primary: string, deputy: string | null, over = {}) => ({
    first_name: 'Max',
    last_name: 'Muster',
    dob: '1950-01-01',
    primary_employee_email: primary,
    deputy_employee_email: deputy,
    ...over,
  });

  it.each([
    ['assigned to the partner', ['p1'], [], true],
    ['assigned to another partner', ['p2'], [], false],
    ['primary responsible', [], [resp('me@x.de', null)], true],
    ['deputy', [], [resp('other@x.de', 'me@x.de')], true],
    ['someone else responsible', [], [resp('other@x.de', null)], false],
    ['another patient with the same names', [], [resp('me@x.de', null, { dob: '1950-01-02' })], false],
    ['names compared as exact texts', [], [resp('me@x.de', null, { first_name: 'max' })], false],
  ])('%s', (_, assigned, responsibilities, expected) => {
    expect(isMine(request, { email: 'me@x.de', assignedPartnerIds: assigned, responsibilities })).toBe(expected);
  });
});

it('newUuid gives distinct version 4 texts', () => {
  const a = newUuid();
  expect(a).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  expect(newUuid()).not.toBe(a);
});
