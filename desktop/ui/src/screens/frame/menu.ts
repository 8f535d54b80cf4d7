export interface MenuEntry {
  label: string;
  route: string;
  badge?: 'requests' | 'messages' | 'proposals' | 'insurance';
}

export const MENU: { group: string; entries: MenuEntry[] }[] = [
  { group: 'Übersicht', entries: [{ label: 'Heute', route: '/' }] },
  {
    group: 'Arbeit',
    entries: [
      { label: 'Inbox', route: '/anfragen', badge: 'requests' },
      { label: 'Archiv', route: '/archiv' },
      { label: 'Automationen', route: '/automationen' },
      { label: 'Besuche', route: '/besuche' },
      { label: 'Kommunikation', route: '/kommunikation', badge: 'messages' },
      { label: 'Kalender', route: '/kalender', badge: 'proposals' },
    ],
  },
  {
    group: 'Verwaltung',
    entries: [
      { label: 'Patienten', route: '/versorgung', badge: 'insurance' },
      { label: 'Partner', route: '/partner' },
      { label: 'Organisation', route: '/organisation' },
      { label: 'Einstellungen', route: '/einstellungen' },
    ],
  },
];

// Groups with the entries whose label contains the query; empty groups drop out.
export function filterMenu(query: string) {
  const needle = query.trim().toLowerCase();
  return MENU.map((g) => ({ ...g, entries: g.entries.filter((e) => e.label.toLowerCase().includes(needle)) })).filter(
    (g) => g.entries.length > 0,
  );
}

export function isEntryActive(entry: MenuEntry, path: string): boolean {
  if (entry.route === '/') return path === '/';
  return path === entry.route || path.startsWith(entry.route + '/');
}
