// @vitest-environment node
// The window's title names the screen, then the record it shows, then the program.
import { describe, expect, it } from 'vitest';
import { documentTitle } from './documentTitle';

describe('documentTitle', () => {
  it.each([
    ['a screen', 'Inbox', undefined, 'Inbox – Veltrano Pflegedienst'],
    ['a record on its screen', 'Anfrage', 'Muster, Erika', 'Anfrage: Muster, Erika – Veltrano Pflegedienst'],
    ['a record whose heading spans lines', 'Partner', '  Praxis\n  Nord ', 'Partner: Praxis Nord – Veltrano Pflegedienst'],
    ['a heading that only repeats the screen', 'Partner', 'Partner', 'Partner – Veltrano Pflegedienst'],
    ['a record not loaded yet', 'Anfrage', '', 'Anfrage – Veltrano Pflegedienst'],
    ['no screen (starting)', null, null, 'Veltrano Pflegedienst'],
  ])('%s', (_, screen, record, title) => {
    expect(documentTitle(screen, record)).toBe(title);
  });
});
