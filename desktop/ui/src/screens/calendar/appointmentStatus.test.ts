// @vitest-environment node
// Runs in Europe/Berlin (ui_vitest sets TZ).
import { describe, expect, it } from 'vitest';
import { appointmentChange, proposalState } from './appointmentStatus';
import { termin } from './testAppointment';

describe('a proposal', () => {
  it.each([
    [{ status: 'vorgeschlagen', vorgeschlagen_von: 'praxis' }, 'entscheiden'],
    [{ status: 'vorgeschlagen', vorgeschlagen_von: 'pflegedienst' }, 'warten'],
    [{ status: 'bestaetigt', vorgeschlagen_von: 'praxis' }, 'keiner'],
  ] as const)('proposal state of %j is %s', (a, want) => {
    expect(proposalState(a)).toBe(want);
  });
});

describe('a change seen in an open dialog', () => {
  const at = '2026-12-17T09:30:00.000Z';
  it.each([
    ['cancelled by the practice', { status: 'storniert' }, 'der Praxis', 'Inzwischen geändert von der Praxis: jetzt „Storniert“ (17.12.2026, 10:30).'],
    ['a new proposal of the practice, the trail silent', { status: 'vorgeschlagen', vorgeschlagen_von: 'praxis' }, null, 'Inzwischen geändert von der Praxis: jetzt „Terminvorschlag“ (17.12.2026, 10:30).'],
    ['a colleague edited the title', { titel: 'Neu' }, 'pflege@x.de', 'Inzwischen geändert von pflege@x.de (17.12.2026, 10:30).'],
  ] as const)('%s', (_what, change, by, text) => {
    const before = termin({ partner_id: 'p1', updated_at: '2026-12-17T09:00:00.000Z' });
    expect(appointmentChange(before, termin({ partner_id: 'p1', ...change, updated_at: at }), by)).toBe(text);
  });
});
