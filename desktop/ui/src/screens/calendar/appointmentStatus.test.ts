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
  const practice = { practice: 'Praxis Dr. Adler' };
  const confirmed = { status: 'bestaetigt' } as const;
  const proposed = { status: 'vorgeschlagen', vorgeschlagen_von: 'praxis' } as const;
  it.each([
    ['cancelled by the practice', confirmed, { status: 'storniert' }, practice, 'Inzwischen von der Praxis „Praxis Dr. Adler“ storniert (17.12.2026, 10:30).'],
    ['rejected, who is not known yet', proposed, { status: 'abgelehnt' }, null, 'Inzwischen abgelehnt (17.12.2026, 10:30).'],
    ['a proposal confirmed by a colleague', proposed, confirmed, { colleague: 'Paula Pflege' }, 'Inzwischen von Paula Pflege bestätigt (17.12.2026, 10:30).'],
    ['a new proposal of the practice, the trail silent', confirmed, proposed, null, 'Inzwischen geändert von der Praxis „Praxis Dr. Adler“: jetzt „Terminvorschlag“ (17.12.2026, 10:30).'],
    ['a colleague edited the title', confirmed, { titel: 'Neu' }, { colleague: 'Paula Pflege' }, 'Inzwischen geändert von Paula Pflege (17.12.2026, 10:30).'],
  ] as const)('%s', (_what, was, change, by, text) => {
    const before = termin({ partner_id: 'p1', ...was, updated_at: '2026-12-17T09:00:00.000Z' });
    expect(appointmentChange(before, termin({ partner_id: 'p1', ...was, ...change, updated_at: at }), by, 'Praxis Dr. Adler')).toBe(text);
  });

  it('says what an appointment known only as it is now had done to it', () => {
    expect(appointmentChange(null, termin({ partner_id: 'p1', status: 'storniert', updated_at: at }), practice, 'Praxis Dr. Adler')).toBe(
      'Inzwischen von der Praxis „Praxis Dr. Adler“ storniert (17.12.2026, 10:30).',
    );
  });
});
