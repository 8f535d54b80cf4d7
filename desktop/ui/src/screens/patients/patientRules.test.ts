// The patients screen's rules: care status, filters and search, grouping by
// WG or practice, the panel's figures and the stored view.
import { describe, expect, it } from 'vitest';
import type { WgJson } from '../../api';
import {
  filterChips,
  groupPatients,
  levelCounts,
  patientCareStatus,
  patientCountText,
  placeCountText,
  practiceCountText,
  storedView,
  VIEW_KEY,
  visiblePatients,
  type Patient,
} from './patientRules';
import { roleLabel } from '../../lib/roles';

// Berlin, mid-quarter: the quarter began on 1 October 2026.
const NOW = new Date('2026-11-15T12:00:00+01:00');

function patient(over: Partial<Patient>): Patient {
  return {
    id: 'p', remote_ref: 'r', wg_id: null, first_name: 'Anna', last_name: 'Muster', dob: '1940-02-03',
    created_at: '2026-10-05T08:00:00.000Z', updated_at: '2026-10-05T08:00:00.000Z', is_favorite: false,
    assigned_partner_id: 'praxis-1', source_partner_id: null, aufnahme_notiz: null, zustimmung_status: 'angenommen',
    versicherung_status: 'bestaetigt', versicherung_override_grund: null, versicherung_bestaetigt_am: null,
    dokumente_geprueft_am: null, wg_name: null, last_request_at: null, open_request_count: 0, rueckfrage_count: 0,
    automation_count: 0,
    ...over,
  };
}

describe('care status', () => {
  const cases: [string, Partial<Patient>, string, string][] = [
    ['no practice wins over everything', { assigned_partner_id: null, zustimmung_status: 'abgelehnt', rueckfrage_count: 3 }, 'crit', 'Keiner Praxis zugeordnet'],
    ['refused by the practice', { zustimmung_status: 'abgelehnt' }, 'crit', 'Von der Praxis abgelehnt'],
    ['practice says not insured', { versicherung_status: 'abgelehnt' }, 'crit', 'Praxis: nicht versichert'],
    ['proof still asked for', { versicherung_status: 'angefordert' }, 'crit', 'Kein Versicherungsnachweis'],
    ['emergency release over a refused insurance', { versicherung_status: 'abgelehnt', versicherung_override_grund: 'Notfall' }, 'warn', 'Notfall-Freischaltung aktiv'],
    ['consent pending', { zustimmung_status: 'ausstehend' }, 'attn', 'Wartet auf Zustimmung der Praxis'],
    ['no consent value yet', { zustimmung_status: null }, 'attn', 'Wartet auf Zustimmung der Praxis'],
    ['one query', { rueckfrage_count: 1 }, 'attn', '1 Rückfrage'],
    ['three queries', { rueckfrage_count: 3 }, 'attn', '3 Rückfragen'],
    ['created last quarter, never checked', { created_at: '2026-09-29T10:00:00.000Z', open_request_count: 2 }, 'warn', 'Dokumente prüfen'],
    ['created last quarter, checked this quarter', { created_at: '2026-05-01T08:00:00.000Z', dokumente_geprueft_am: '2026-10-01T09:00:00.000Z' }, 'ok', 'Vollständig'],
    ['created last quarter, checked before it', { created_at: '2026-05-01T08:00:00.000Z', dokumente_geprueft_am: '2026-09-30T09:00:00.000Z' }, 'warn', 'Dokumente prüfen'],
    ['created on the quarter\'s first day', { created_at: '2026-10-01T06:00:00.000Z' }, 'ok', 'Vollständig'],
    ['created at 00:30 Berlin time on the quarter\'s first day', { created_at: '2026-09-30T22:30:00.000Z' }, 'ok', 'Vollständig'],
    ['created at 23:30 Berlin time on the day before', { created_at: '2026-09-30T21:30:00.000Z' }, 'warn', 'Dokumente prüfen'],
    ['checked at 00:30 Berlin time on the quarter\'s first day', { created_at: '2026-05-01T08:00:00.000Z', dokumente_geprueft_am: '2026-09-30T22:30:00.000Z' }, 'ok', 'Vollständig'],
    ['one open request', { open_request_count: 1 }, 'info', '1 offene Anfrage'],
    ['two open requests', { open_request_count: 2 }, 'info', '2 offene Anfragen'],
    ['nothing to do', {}, 'ok', 'Vollständig'],
  ];
  it.each(cases)('%s', (_, over, level, text) => {
    expect(patientCareStatus(patient(over), NOW)).toEqual({ level, text });
  });
});

const practices = [
  { id: 'praxis-1', name: 'Praxis Lind' },
  { id: 'praxis-2', name: 'Praxis Berg' },
];
const wg = (id: string, name: string, strasse: string | null = null): WgJson => ({
  id, remote_ref: id, name, strasse, plz: '20095', ort: 'Hamburg', created_at: '', updated_at: '', source_partner_id: null,
});
const wgs = [wg('wg-a', 'WG Ahorn', 'Ahornweg 1'), wg('wg-b', 'WG Birke')];
const patients = [
  patient({ id: '1', first_name: 'Anna', last_name: 'Muster', wg_id: 'wg-a', wg_name: 'WG Ahorn', dob: '2019-05-04' }),
  patient({ id: '2', first_name: 'Bernd', last_name: 'Beispiel', wg_id: 'wg-a', wg_name: 'WG Ahorn', rueckfrage_count: 1 }),
  patient({ id: '3', first_name: 'Clara', last_name: 'Klein', assigned_partner_id: 'praxis-2', rueckfrage_count: 2, automation_count: 1 }),
  patient({ id: '4', first_name: 'Dora', last_name: 'Alt', wg_id: 'wg-gone', wg_name: null, assigned_partner_id: null }),
];
const lists = { patients, wgs, practices };
const levelOf = (p: Patient) => patientCareStatus(p, NOW).level;
const ids = (list: readonly Patient[]) => list.map((p) => p.id);

describe('filters and search', () => {
  it('counts every chip over all patients, practices in list order', () => {
    expect(filterChips(patients, lists, levelOf).map((c) => `${c.label} ${c.count}`)).toEqual([
      'Handlungsbedarf 1',
      'Rückfrage 2',
      'Demnächst 0',
      'Mit Automationen 1',
      'Nur Einzelversorgung 2',
      'Praxis Lind 2',
      'Praxis Berg 1',
    ]);
  });

  const searches: [string, string, string[], string[]][] = [
    ['chips combine with AND', '', ['attn', 'partner:praxis-2'], ['3']],
    ['a practice that has gone lets everyone pass', '', ['partner:weg'], ['1', '2', '3', '4']],
    ['search by stored birth date', '2019-05', [], ['1']],
    ['German date form finds nothing', '05.2019', [], []],
    ['search by WG street', 'ahornweg', [], ['1', '2']],
    ['search by practice, any case', 'PRAXIS BERG', [], ['3']],
    ['search trimmed', '  klein ', [], ['3']],
  ];
  it.each(searches)('%s', (_, search, active, expected) => {
    expect(ids(visiblePatients(lists, search, new Set(active), levelOf))).toEqual(expected);
  });
});

describe('grouping', () => {
  it('by WG: every WG even when empty, single care (also of a deleted WG) last; sub-groups by practice, worst first', () => {
    const shown = visiblePatients(lists, '', new Set(['attn']), levelOf);
    const groups = groupPatients('wg', shown, lists, levelOf);
    expect(groups.map((g) => [g.key, g.title, g.patientCount, g.subgroups.length])).toEqual([
      ['wg-a', 'WG Ahorn', 1, 1],
      ['ohne-wg', 'Einzelversorgung', 1, 1],
      ['wg-b', 'WG Birke', 0, 0],
    ]);
    expect(groups[0].subtitle).toBe('Ahornweg 1, 20095, Hamburg');

    const all = groupPatients('wg', patients, lists, levelOf);
    expect(all.map((g) => g.title)).toEqual(['Einzelversorgung', 'WG Ahorn', 'WG Birke']);
    expect(all[0].subgroups.map((s) => s.title)).toEqual(['Keine Praxis zugeordnet', 'Praxis Berg']);
    expect(all[0].patientCount).toBe(2);
    // Inside a sub-group: level first, then last name and first name.
    expect(ids(all[1].subgroups[0].patients)).toEqual(['2', '1']);
  });

  it('by practice: only practices with patients, sub-groups per WG', () => {
    const groups = groupPatients('praxis', patients, lists, levelOf);
    expect(groups.map((g) => [g.title, g.subgroups.map((s) => s.title)])).toEqual([
      ['Keine Praxis zugeordnet', ['Einzelversorgung']],
      ['Praxis Lind', ['WG Ahorn']],
      ['Praxis Berg', ['Einzelversorgung']],
    ]);
  });

  it('summary pills: the three most severe levels that occur', () => {
    const mixed = [patient({ assigned_partner_id: null }), patient({ rueckfrage_count: 1 }), patient({ open_request_count: 1 }), patient({}), patient({})];
    expect(levelCounts(mixed, levelOf)).toEqual([
      { level: 'crit', count: 1 },
      { level: 'attn', count: 1 },
      { level: 'info', count: 1 },
    ]);
  });
});

describe('panel figures', () => {
  it.each([
    ['patients', patientCountText, 0, '0 Patienten'],
    ['patients', patientCountText, 1, '1 Patient'],
    ['patients', patientCountText, 2, '2 Patienten'],
    ['practices', practiceCountText, 0, '0 Praxen'],
    ['practices', practiceCountText, 1, '1 Praxis'],
    ['practices', practiceCountText, 2, '2 Praxen'],
    ['places', placeCountText, 0, '0 Standorte'],
    ['places', placeCountText, 1, '1 Standort'],
    ['places', placeCountText, 3, '3 Standorte'],
  ])('%s: %i reads %j', (_, text, n, want) => expect(text(n)).toBe(want));
});

describe('screen settings', () => {
  it.each([
    ['praxis', 'praxis'],
    ['wg', 'wg'],
    ['Praxis', 'wg'],
    [null, 'wg'],
  ])('stored view %s opens as %s', (stored, view) => {
    if (stored === null) localStorage.removeItem(VIEW_KEY);
    else localStorage.setItem(VIEW_KEY, stored);
    expect(storedView()).toBe(view);
  });

  it('role labels, free roles as they stand', () => {
    expect(['user', 'admin', 'pdl', 'pflegefachkraft', 'Hauswirtschaft'].map(roleLabel)).toEqual([
      'Pflegefachkraft',
      'Administrator',
      'Pflegedienstleitung',
      'Pflegefachkraft',
      'Hauswirtschaft',
    ]);
  });
});
