// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { AutomationJson, RequestListItem } from '../../api/types';
import { dashboardFigures, dueAutomations, prioritySubtitle } from './dashboardFigures';

const NOW = Date.parse('2026-12-13T08:00:00Z');
const DAY = 86_400_000;
const at = (ms: number) => new Date(NOW + ms).toISOString();

function req(id: string, over: Partial<RequestListItem>): RequestListItem {
  return {
    id,
    partner_id: 'B',
    status: 'received',
    urgency: 'normal',
    created_at: at(-DAY),
    updated_at: at(-DAY),
    patient_first_name: 'Max',
    patient_last_name: 'Muster',
    patient_dob: '1950-01-01',
    ...over,
  } as RequestListItem;
}

describe('dashboard figures', () => {
  const requests = [
    req('mine-urgent', { urgency: 'urgent', status: 'info_requested' }),
    req('mine-waiting', { status: 'info_requested' }),
    req('mine-received-urgent', { urgency: 'urgent' }),
    req('other-partner', { partner_id: 'C', status: 'info_requested' }),
    req('by-responsibility', { partner_id: 'C', patient_first_name: 'Eva', status: 'in_progress' }),
    req('done-recently', { status: 'completed', updated_at: at(-7 * DAY) }),
    req('done-long-ago', { status: 'rejected', updated_at: at(-7 * DAY - 1000) }),
    req('done-other-partner', { partner_id: 'C', status: 'issued', updated_at: at(-DAY) }),
  ];
  const responsibilities = [
    { first_name: 'Eva', last_name: 'Muster', dob: '1950-01-01', primary_employee_email: 'me@x.de', deputy_employee_email: null },
    { first_name: 'Otto', last_name: 'Muster', dob: '1950-01-01', primary_employee_email: 'other@x.de', deputy_employee_email: 'me@x.de' },
    { first_name: 'Otto', last_name: 'Muster', dob: '1950-01-01', primary_employee_email: 'me@x.de', deputy_employee_email: null },
    { first_name: 'Ida', last_name: 'Muster', dob: '1950-01-01', primary_employee_email: 'other@x.de', deputy_employee_email: null },
  ];
  const figures = dashboardFigures(requests, { email: 'me@x.de', assignedPartnerIds: ['B'], responsibilities }, NOW);
  const ids = (rs: RequestListItem[]) => rs.map((r) => r.id);

  it.each([
    ['my open requests', ids(figures.myOpen), ['mine-urgent', 'mine-waiting', 'mine-received-urgent', 'by-responsibility']],
    ['urgent: urgent and asking for information', ids(figures.urgent), ['mine-urgent']],
    ['waiting for me: asking, not urgent', ids(figures.waiting), ['mine-waiting']],
    ['my patients, each once', figures.myPatients, 2],
    ['finished within 7 days, of every partner', figures.doneIn7Days, 2],
  ] as const)('%s', (_, actual, expected) => {
    expect(actual).toEqual(expected);
  });

  it.each([
    [0, 'Keine dringenden Bestellungen — guter Zeitpunkt für die Warteliste.'],
    [1, '1 dringende Bestellung wartet auf dich'],
    [3, '3 dringende Bestellungen warten auf dich'],
  ])('priority subtitle for %i', (n, text) => {
    expect(prioritySubtitle(n)).toBe(text);
  });

  it('automations due within 3 days, active only, earliest first, six at most', () => {
    const a = (id: string, next: string, status = 'aktiv') => ({ id, naechste_ausfuehrung: next, status }) as AutomationJson;
    const list = [
      a('later', at(3 * DAY + 1000)),
      a('paused', at(DAY), 'pausiert'),
      a('in-2-days', at(2 * DAY)),
      a('overdue', at(-DAY)),
      ...[1, 2, 3, 4, 5].map((n) => a(`soon-${n}`, at(n * 3_600_000))),
    ];
    const due = dueAutomations(list, NOW);
    expect(due.map((d) => [d.automation.id, d.dueNow])).toEqual([
      ['overdue', true],
      ['soon-1', false],
      ['soon-2', false],
      ['soon-3', false],
      ['soon-4', false],
      ['soon-5', false],
    ]);
  });
});
