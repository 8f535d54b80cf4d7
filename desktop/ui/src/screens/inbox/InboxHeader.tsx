// The inbox's header: how many urgent orders are still open, and the ways to
// the archive and to a new order.
import { Button, PageHeader, RouteLink } from '../../components';
import { navigate } from '../../lib/router';

export function InboxHeader({ urgentOpen }: { urgentOpen: number }) {
  return (
    <PageHeader
      title="Inbox"
      subtitle={urgentOpen > 0 ? `${urgentOpen} dringende Bestellung${urgentOpen !== 1 ? 'en' : ''} noch offen` : 'Alle Verordnungsbestellungen'}
      action={
        <div className="flex gap-2">
          <RouteLink to="/archiv" className="rounded-lg px-4 py-2 text-sm font-medium text-slate-700 hover:bg-slate-100">
            Archiv
          </RouteLink>
          <Button onClick={() => navigate('/anfragen/neu')}>Neue Bestellung</Button>
        </div>
      }
    />
  );
}
