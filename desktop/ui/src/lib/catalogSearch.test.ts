// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { CatalogItemJson } from '../api/types';
import { foldCase } from './foldCase';
import { searchCatalog } from './catalogSearch';

const item = (id: string, name: string, wirkstoff: string | null, handelsnamen: string[] = []): CatalogItemJson => ({
  darreichungsform: null,
  handelsnamen: JSON.stringify(handelsnamen),
  id,
  ist_organisationsspezifisch: false,
  kategorie: 'medication',
  name,
  quelle: 'beispiel',
  unterkategorie: null,
  varianten: '[]',
  wirkstoff,
});

const CATALOG = [
  item('oel', 'Öl-Tropfen', 'Fenchelöl'),
  item('fuss', 'Fußcreme', 'Harnstoff', ['Allpresan']),
  item('lodz', 'Łagodny Żel', null),
  item('greek', 'Σιρόπι', 'Θυμάρι'),
  item('mueller', 'Müllers Tee', null),
];

describe('foldCase', () => {
  it.each([
    ['MÜLLER', 'müller'],
    ['Straße', 'strasse'],
    ['\u1E9E', 'ss'],
    ['5 µg', '5 \u03BCg'],
    ['ŁÓDŹ ŞEKER', 'łódź şeker'],
    ['ΣΟΦΟΣ σοφος', 'σοφοσ σοφοσ'],
    ['İ ı', 'i\u0307 ı'],
    ['\u212A', 'k'],
  ])('%s', (text, folded) => expect(foldCase(text)).toBe(folded));
});

describe('catalogue search in any case of every letter', () => {
  it.each([
    ['öl', ['oel']],
    ['ÖL-TROPFEN', ['oel']],
    ['FENCHELÖL', ['oel']],
    ['FUSS', ['fuss']],
    ['allPRESAN', ['fuss']],
    ['łAGODNY żEL', ['lodz']],
    ['ΣΙΡΌΠΙ', ['greek']],
    ['θυμάρι', ['greek']],
    ['MÜLLERS', ['mueller']],
    ['muellers', []],
  ])('%s', (query, ids) => {
    expect(searchCatalog(CATALOG, undefined, query).map((h) => h.item.id)).toEqual(ids);
  });
});
