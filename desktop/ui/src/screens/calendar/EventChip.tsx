// One event as a compact chip in the month and week views. Only appointments
// open their dialog, named with their day as well, which the chip leaves to
// its cell; the others show their title as a tooltip.
import { IsolatedText } from '../../components';
import type { CalendarEvent } from '../../lib/calendarEvents';
import { formatTime } from '../../lib/format';
import { eventChipName } from './calendarView';

export function EventChip({ event, day, onOpen }: { event: CalendarEvent; day: Date; onOpen: (appointmentId: string) => void }) {
  const text = <IsolatedText parts={event.ganztaegig ? event.titelParts : [formatTime(event.start) + ' ', ...event.titelParts]} />;
  // The event's colour marks its edge and tints its ground; the text stays
  // dark, since most of the colours to choose read below 4.5:1 as text on
  // their own tint (amber 2.9:1, green 3.3:1).
  const style = { borderLeftColor: event.farbe, backgroundColor: event.farbe + '1a' };
  const shape = 'block w-full truncate rounded border-l-4 px-1.5 py-0.5 text-left text-xs font-medium text-slate-800';
  if (event.quelle === 'termin' && event.termin) {
    const id = event.termin.id;
    return (
      <button type="button" data-testid="event" aria-label={eventChipName(event, day)} className={shape} style={style} onClick={() => onOpen(id)}>
        {text}
      </button>
    );
  }
  return (
    <div data-testid="event" className={shape} style={style} title={event.titel}>
      {text}
    </div>
  );
}
