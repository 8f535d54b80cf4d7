import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { navigate } from '../lib/router';
import { AppShell } from './frame/AppShell';
import { MENU, findRoute } from './frame/menu';
import type { ScreenProps } from './routes';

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
