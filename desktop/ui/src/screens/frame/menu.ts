// The sidebar menu, read from the route table.
import type { LucideIcon } from 'lucide-react';
import { matchRoute } from '../../lib/router';
import { ROUTES, type MenuGroup } from '../routes';
import type { BadgeKey } from './useBadges';

export interface MenuEntry {
  label: string;
  route: string;
  icon: LucideIcon;
  badge?: BadgeKey;
}

export const MENU: { group: MenuGroup; entries: MenuEntry[] }[] = [];
for (const { path, menu } of ROUTES) {
  if (!menu) continue;
  let group = MENU.find((g) => g.group === menu.group);
  if (!group) MENU.push((group = { group: menu.group, entries: [] }));
  group.entries.push({ label: menu.label, route: path, icon: menu.icon, badge: menu.badge });
}

// Groups with the entries whose label contains the query; empty groups drop out.
export function filterMenu(query: string) {
  const needle = query.trim().toLowerCase();
  return MENU.map((g) => ({ ...g, entries: g.entries.filter((e) => e.label.toLowerCase().includes(needle)) })).filter(
    (g) => g.entries.length > 0,
  );
}

export function isEntryActive(entry: Pick<MenuEntry, 'route'>, path: string): boolean {
  if (entry.route === '/') return path === '/';
  return path === entry.route || path.startsWith(entry.route + '/');
}

// The route the path shows, with its parameters; null for an unknown path.
export function findRoute(path: string) {
  for (const route of ROUTES) {
    const params = matchRoute(route.path, path);
    if (params) return { route, params };
  }
  return null;
}
