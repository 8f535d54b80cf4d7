// The one route table: each path with its screen and, when it has one, its
// menu entry. The frame's router and the sidebar menu both read it, so a
// screen is added in one place. Paths may hold parameters (":id"); the screen
// gets them already decoded, with the query and the state its caller passed
// along (see lib/router).
import { lazy, type ComponentType } from 'react';
import {
  Archive,
  Building2,
  CalendarDays,
  Car,
  HeartPulse,
  Inbox,
  LayoutDashboard,
  MessageSquare,
  Network,
  Repeat,
  Settings,
  type LucideIcon,
} from 'lucide-react';
import type { ScreenProps } from '../lib/router';
import { loadAutomationList } from './automations/automationLists';
import type { BadgeKey } from './frame/useBadges';
import { loadInboxRows } from './inbox/inboxLists';
import { loadTeam } from './organisation/teamLists';
import { loadPartnerList } from './partners/partnerLists';
import { loadPatientRows } from './patients/patientLists';

// Each screen is its own file, fetched when it is first shown: the page's
// start file then holds only the frame. `preload` fetches it beforehand (the
// screen a page opens on is asked for as the page starts, see
// startup/opening.ts).
function screenFile<K extends string>(load: () => Promise<Record<K, ComponentType<ScreenProps>>>, name: K) {
  let file: Promise<Record<K, ComponentType<ScreenProps>>> | undefined;
  const preload = () => (file ??= load());
  return { screen: lazy(() => preload().then((m) => ({ default: m[name] }))), preload };
}

export type MenuGroup = 'Übersicht' | 'Arbeit' | 'Verwaltung';

export interface RouteEntry {
  path: string;
  screen: ComponentType<ScreenProps>;
  preload?: () => unknown;
  menu?: { group: MenuGroup; label: string; icon: LucideIcon; badge?: BadgeKey };
  // The screen's name in the window's title, where no menu entry names it.
  title?: string;
  // The screen's first GET calls: a page opening on it starts them at once,
  // beside the start-up probe, and the screen takes their replies.
  early?: () => unknown;
}

// In menu order; routes without an entry stand beside their menu neighbour.
export const ROUTES: RouteEntry[] = [
  { path: '/', ...screenFile(() => import('./dashboard/DashboardScreen'), 'DashboardScreen'), menu: { group: 'Übersicht', label: 'Heute', icon: LayoutDashboard } },
  { path: '/anfragen', ...screenFile(() => import('./inbox/InboxScreen'), 'InboxScreen'), menu: { group: 'Arbeit', label: 'Inbox', icon: Inbox, badge: 'requests' }, early: loadInboxRows },
  { path: '/anfragen/neu', ...screenFile(() => import('./new-order/NewOrderWizard'), 'NewOrderWizard'), title: 'Neue Bestellung' },
  { path: '/anfrage/:id', ...screenFile(() => import('./request-detail/RequestDetailScreen'), 'RequestDetailScreen'), title: 'Anfrage' },
  { path: '/archiv', ...screenFile(() => import('./archive/ArchiveScreen'), 'ArchiveScreen'), menu: { group: 'Arbeit', label: 'Archiv', icon: Archive } },
  { path: '/automationen', ...screenFile(() => import('./automations/AutomationsScreen'), 'AutomationsScreen'), menu: { group: 'Arbeit', label: 'Automationen', icon: Repeat }, early: loadAutomationList },
  { path: '/besuche', ...screenFile(() => import('./home-visits/HomeVisitsScreen'), 'HomeVisitsScreen'), menu: { group: 'Arbeit', label: 'Besuche', icon: Car } },
  { path: '/kommunikation', ...screenFile(() => import('./communication/CommunicationScreen'), 'CommunicationScreen'), menu: { group: 'Arbeit', label: 'Kommunikation', icon: MessageSquare, badge: 'messages' } },
  { path: '/kalender', ...screenFile(() => import('./calendar/CalendarScreen'), 'CalendarScreen'), menu: { group: 'Arbeit', label: 'Kalender', icon: CalendarDays, badge: 'proposals' } },
  { path: '/versorgung', ...screenFile(() => import('./patients/PatientsScreen'), 'PatientsScreen'), menu: { group: 'Verwaltung', label: 'Patienten', icon: HeartPulse, badge: 'insurance' }, early: loadPatientRows },
  { path: '/partner', ...screenFile(() => import('./partners/PartnersScreen'), 'PartnersScreen'), menu: { group: 'Verwaltung', label: 'Partner', icon: Building2 }, early: loadPartnerList },
  { path: '/partner/:id', ...screenFile(() => import('./partners/PartnerDetailScreen'), 'PartnerDetailScreen'), title: 'Partner' },
  { path: '/organisation', ...screenFile(() => import('./organisation/OrganisationScreen'), 'OrganisationScreen'), menu: { group: 'Verwaltung', label: 'Organisation', icon: Network }, early: loadTeam },
  { path: '/einstellungen', ...screenFile(() => import('./settings/SettingsScreen'), 'SettingsScreen'), menu: { group: 'Verwaltung', label: 'Einstellungen', icon: Settings } },
];
