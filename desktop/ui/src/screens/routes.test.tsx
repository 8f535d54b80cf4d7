// The route table: the menu's groups, order and icons, which addresses are
// routes, and the frame showing the routed screen with its parameters.
import { act, render, screen } from '@testing-library/react';
import { Archive, Building2, CalendarDays, Car, HeartPulse, Inbox, LayoutDashboard, MessageSquare, Network, Repeat, Settings } from 'lucide-react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { navigate } from '../lib/router';
import type { ScreenProps } from '../lib/router';
import { AppShell } from './frame/AppShell';
import { MENU, findRoute } from './frame/menu';

describe('route table', () => {
  it('feeds the menu in its groups and order', () => {
    expect(MENU.map((g) => [g.group, g.entries.map((e) => `${e.label} ${e.route}${e.badge ? ' ' + e.badge : ''}`)])).toEqual([
      ['Übersicht', ['Heute /']],
      [
        'Arbeit',
        [
          'Inbox /anfragen requests',
          'Archiv /archiv',
          'Automationen /automationen',
          'Besuche /besuche',
          'Kommunikation /kommunikation messages',
          'Kalender /kalender proposals',
        ],
      ],
      ['Verwaltung', ['Patienten /versorgung insurance', 'Partner /partner', 'Organisation /organisation', 'Einstellungen /einstellungen']],
    ]);
  });

  // The screens name the icons of their entries (car, speech bubble, heart
  // with pulse, building, network, repeat, gear); the others fit their entry.
  it.each([
    ['Heute', LayoutDashboard, 'lucide-layout-dashboard'],
    ['Inbox', Inbox, 'lucide-inbox'],
    ['Archiv', Archive, 'lucide-archive'],
    ['Automationen', Repeat, 'lucide-repeat'],
    ['Besuche', Car, 'lucide-car'],
    ['Kommunikation', MessageSquare, 'lucide-message-square'],
    ['Kalender', CalendarDays, 'lucide-calendar-days'],
    ['Patienten', HeartPulse, 'lucide-heart-pulse'],
    ['Partner', Building2, 'lucide-building2'],
    ['Organisation', Network, 'lucide-network'],
    ['Einstellungen', Settings, 'lucide-settings'],
  ])('menu entry %s has its icon, drawn before the label', (label, icon, drawn) => {
    const entry = MENU.flatMap((g) => g.entries).find((e) => e.label === label);
    expect(entry?.icon).toBe(icon);
    vi.stubGlobal('fetch', async () => new Response('[]'));
    try {
      render(<AppShell orgName="Pflegedienst Nord" onLogout={() => undefined} />);
      const link = screen.getByRole('link', { name: label });
      const svg = link.querySelector('svg');
      expect(svg?.classList.contains(drawn)).toBe(true);
      expect(svg?.getAttribute('aria-hidden')).toBe('true');
      expect(link.firstElementChild).toBe(svg);
    } finally {
      vi.unstubAllGlobals();
      window.location.hash = '';
    }
  });

  it.each([
    ['/anfrage/42', '/anfrage/:id', { id: '42' }],
    ['/partner/a%20b', '/partner/:id', { id: 'a b' }],
    ['/anfragen/neu', '/anfragen/neu', {}],
    ['/partner', '/partner', {}],
  ])('%s is %s with %j', (path, pattern, params) => {
    const found = findRoute(path);
    expect(found?.route.path).toBe(pattern);
    expect(found?.params).toEqual(params);
  });

  it.each(['/gibt-es-nicht', '/anfrage/', '/anfrage/%E0%A4%A', '/partner/7/mehr'])('%s is no route', (path) => {
    expect(findRoute(path)).toBeNull();
  });
});

describe('the frame shows the routed screen', () => {
  beforeEach(() => {
    vi.stubGlobal('fetch', async () => new Response('[]'));
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    window.location.hash = '';
  });

  it('with its parameters, query and state', async () => {
    const seen: ScreenProps[] = [];
    const found = findRoute('/partner/7')!;
    const original = found.route.screen;
    found.route.screen = (props: ScreenProps) => {
      seen.push(props);
      return <p>Partnerseite {props.params.id}</p>;
    };
    try {
      window.location.hash = '#/partner/7?tab=team';
      render(<AppShell orgName="Pflegedienst Nord" onLogout={() => undefined} />);
      await screen.findByText('Partnerseite 7');
      expect(seen.at(-1)?.query.get('tab')).toBe('team');
      await act(async () => navigate('/partner/8', { von: 'suche' }));
      await screen.findByText('Partnerseite 8');
      expect(seen.at(-1)?.state).toEqual({ von: 'suche' });
      expect(seen.at(-1)?.orgName).toBe('Pflegedienst Nord');
    } finally {
      found.route.screen = original;
    }
  });
});
