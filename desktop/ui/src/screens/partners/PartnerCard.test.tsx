// A partner's card: every text as typed, its figures, links and request
// limit, and a partner that is no practice.
import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { PartnerListRow } from '../../api/types';
import { PartnerCard } from './PartnerCard';

const partner: PartnerListRow = {
  id: 'p-7',
  name: 'Praxis "Nord" & Söhne <img src=x onerror="window.__injected=1">',
  org_type: 'praxis',
  fingerprint: 'ab12-cd34',
  created_at: '2026-03-05T09:00:00Z',
  contact_name: null,
  contact_info: null,
  shared_patient_count: 12,
  open_request_count: 3,
  last_activity_at: null,
  updated_at: '2026-03-05T09:00:00Z',
};

describe('partner card', () => {
  it('shows every text as typed, never as markup, with its figures, links and limit', () => {
    const { container } = render(
      <PartnerCard partner={partner} limits={[{ partner_id: 'p-7', partner_name: 'Praxis Nord', max_open_requests: 5, updated_at: '2026-03-05T09:00:00Z' }]} onSaved={() => undefined} />,
    );
    const card = screen.getByRole('article', { name: partner.name });
    expect(container.querySelector('img')).toBeNull();
    expect(within(card).getByText(partner.name)).toBeTruthy();
    expect(card.textContent).toContain('Arztpraxis');
    expect(card.textContent).toContain('seit 05.03.2026');
    expect(card.textContent).toContain('12Patienten3Offen–Aktivität');
    expect(within(card).getByText('max. 5 gleichzeitig offen')).toBeTruthy();
    const links = within(card).getAllByRole('link');
    expect(links.map((a) => a.getAttribute('href'))).toEqual(['#/partner/p-7', '#/partner/p-7']);
    expect(links[1].textContent).toBe('Gemeinsame Patienten ansehen');
  });

  it('a partner that is no practice has no limit line; its buttons still work', () => {
    render(<PartnerCard partner={{ ...partner, name: 'Pflege Süd', org_type: 'service_provider' }} limits={[]} onSaved={() => undefined} />);
    const card = screen.getByRole('article', { name: 'Pflege Süd' });
    expect(card.textContent).toContain('Pflegedienst');
    expect(card.textContent).not.toContain('Anfrage-Limit');
    fireEvent.click(within(card).getByRole('button', { name: 'Fingerprint' }));
    expect(within(card).getByText('ab12-cd34')).toBeTruthy();
    fireEvent.click(within(card).getByRole('button', { name: 'Bearbeiten: Pflege Süd' }));
    expect(within(card).getByLabelText('Ansprechpartner')).toBeTruthy();
  });
});
