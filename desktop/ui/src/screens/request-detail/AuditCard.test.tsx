// The request's trail: each action labelled with its detail, in order, and
// the text for an empty trail.
import { render, screen } from '@testing-library/react';
import { expect, it } from 'vitest';
import type { AuditEntry } from '../../api/types';
import { AuditCard } from './AuditCard';

// A word outside the set stands for one that a newer peer may send.
const entry = (action: string, detail: string | null): AuditEntry => ({
  action: action as AuditEntry['action'],
  actor: 'adler@praxis-adler.example',
  at: '2026-12-13T14:47:00Z',
  detail,
  target_id: 'r1',
  target_type: 'request',
});

it('labels the actions of a request, with the detail worded when there is one, in the order given', () => {
  render(<AuditCard entries={[entry('request.status_change', 'issued'), entry('request.create', null), entry('request.archive', '')]} />);
  const items = screen.getAllByRole('listitem').map((li) => li.textContent);
  expect(items).toEqual([
    'Status geändert · Ausgestelltadler@praxis-adler.example · 13.12.2026, 15:47',
    'Anfrage erstelltadler@praxis-adler.example · 13.12.2026, 15:47',
    'Unbekanntadler@praxis-adler.example · 13.12.2026, 15:47',
  ]);
});

it('says when nothing was recorded', () => {
  render(<AuditCard entries={[]} />);
  expect(screen.getByText('Noch keine protokollierten Aktionen.')).toBeTruthy();
});
