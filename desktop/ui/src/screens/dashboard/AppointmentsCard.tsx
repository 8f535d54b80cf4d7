// The dashboard's next appointments, those of the coming seven days, each in
// the colour it was given.
import { CalendarDays } from 'lucide-react';
import type { KalenderTerminReply } from '../../api/types';
import { Card, IsolatedText, RouteLink } from '../../components';
import { addDays } from '../../lib/calendar';
import { appointmentEvents } from '../../lib/calendarEvents';
import { formatDate, formatDateTime } from '../../lib/format';

// A colour comes from whoever made the appointment, a partner too: only a
// plain "#rgb"/"#rrggbb" value is used as one.
const dotColour = (farbe: string) => (/^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/i.test(farbe) ? farbe : '#64748b');

export function AppointmentsCard({ appointments, now }: { appointments: KalenderTerminReply[]; now: Date }) {
  const events = appointmentEvents(appointments, now, addDays(now, 7)).slice(0, 5);
  return (
    <Card
      title="Nächste Termine"
      actions={
        <RouteLink to="/kalender" aria-label="Kalender öffnen" className="rounded p-1 text-slate-500 hover:bg-slate-100">
          <CalendarDays aria-hidden className="h-4 w-4" />
        </RouteLink>
      }
    >
      {events.length === 0 ? (
        <p className="text-sm text-slate-500">Keine Termine in den nächsten 7 Tagen.</p>
      ) : (
        <ul className="space-y-1">
          {events.map((e) => (
            <li key={e.id}>
              <RouteLink to="/kalender" className="flex items-center gap-2 rounded px-2 py-1 text-sm hover:bg-slate-50">
                <span aria-hidden className="h-2.5 w-2.5 shrink-0 rounded-full" style={{ backgroundColor: dotColour(e.farbe) }} />
                <IsolatedText className="min-w-0 flex-1 truncate text-slate-900" parts={e.titelParts} />
                <span className="text-xs tabular-nums text-slate-500">{e.ganztaegig ? formatDate(e.start) : formatDateTime(e.start)}</span>
              </RouteLink>
            </li>
          ))}
        </ul>
      )}
    </Card>
  );
}
