// The one route table: each path with its screen and, when it has one, its
// menu entry. The frame's router and the sidebar menu both read it, so a
// screen is added in one place. Paths may hold parameters (":id"); the screen
// gets them already decoded, with the query and the state its caller passed
// along (see lib/router).
import type { ComponentType } from 'react';
import { ArchiveScreen } from './archive/ArchiveScreen';
import { AutomationsScreen } from './automations/AutomationsScreen';
import { loadAutomationList } from './automations/useAutomations';
import { CalendarScreen } from './calendar/CalendarScreen';
import { CommunicationScreen } from './communication/CommunicationScreen';
import { DashboardScreen } from './dashboard/DashboardScreen';
import type { BadgeKey } from './frame/useBadges';
import { HomeVisitsScreen } from './home-visits/HomeVisitsScreen';
import { InboxScreen } from './inbox/InboxScreen';
import { NewOrderWizard } from './new-order/NewOrderWizard';
import { OrganisationScreen } from './organisation/OrganisationScreen';
import { loadTeam } from './organisation/useOrganisation';
import { PartnerDetailScreen } from './partners/PartnerDetailScreen';
import { PartnersScreen } from './partners/PartnersScreen';
import { loadPartnerList } from './partners/usePartners';
import { PatientsScreen } from './patients/PatientsScreen';
import { loadPatientLists } from './patients/usePatients';
import { RequestDetailScreen } from './request-detail/RequestDetailScreen';
import { SettingsScreen } from './settings/SettingsScreen';

export interface ScreenProps {
  params: Record<string, string>;
  query: URLSearchParams;
  state: unknown;
  orgName: string | null;
}

export type MenuGroup = 'Übersicht' | 'Arbeit' | 'Verwaltung';

export interface RouteEntry {
  path: string;
  screen: ComponentType<ScreenProps>;
  menu?: { group: MenuGroup; label: string; badge?: BadgeKey };
  // The screen's first GET calls: a page opening on it starts them at once,
  // beside the start-up probe, and the screen takes their replies.
  early?: () => unknown;
}

// In menu order; routes without an entry stand beside their menu neighbour.
export const ROUTES: RouteEntry[] = [
  { path: '/', screen: DashboardScreen, menu: { group: 'Übersicht', label: 'Heute' } },
  { path: '/anfragen', screen: InboxScreen, menu: { group: 'Arbeit', label: 'Inbox', badge: 'requests' } },
  { path: '/anfragen/neu', screen: NewOrderWizard },
  { path: '/anfrage/:id', screen: RequestDetailScreen },
  { path: '/archiv', screen: ArchiveScreen, menu: { group: 'Arbeit', label: 'Archiv' } },
  { path: '/automationen', screen: AutomationsScreen, menu: { group: 'Arbeit', label: 'Automationen' }, early: loadAutomationList },
  { path: '/besuche', screen: HomeVisitsScreen, menu: { group: 'Arbeit', label: 'Besuche' } },
  { path: '/kommunikation', screen: CommunicationScreen, menu: { group: 'Arbeit', label: 'Kommunikation', badge: 'messages' } },
  { path: '/kalender', screen: CalendarScreen, menu: { group: 'Arbeit', label: 'Kalender', badge: 'proposals' } },
  { path: '/versorgung', screen: PatientsScreen, menu: { group: 'Verwaltung', label: 'Patienten', badge: 'insurance' }, early: loadPatientLists },
  { path: '/partner', screen: PartnersScreen, menu: { group: 'Verwaltung', label: 'Partner' }, early: loadPartnerList },
  { path: '/partner/:id', screen: PartnerDetailScreen },
  { path: '/organisation', screen: OrganisationScreen, menu: { group: 'Verwaltung', label: 'Organisation' }, early: loadTeam },
  { path: '/einstellungen', screen: SettingsScreen, menu: { group: 'Verwaltung', label: 'Einstellungen' } },
];
