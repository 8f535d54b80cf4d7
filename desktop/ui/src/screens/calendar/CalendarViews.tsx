// The four views over the events grouped by the day of their start.
import { EmptyText, IsolatedText } from '../../components';
import { useToday } from '../../hooks/useToday';
import { addDays, dayKey, dayOfMonth, monthOf, parseDayKey } from '../../lib/calendar';
import type { CalendarEvent, CalendarView } from '../../lib/calendarEvents';
import { formatTime, weekdayDateLabel } from '../../lib/format';
import { WEEKDAY_SHORT_LABELS } from '../../lib/labels';
import { isolated, type TextPart } from '../../lib/textParts';
import { EventChip } from './EventChip';

interface ViewProps {
  view: CalendarView;
  anchor: Date;
  von: Date;
  bis: Date;
  days: Map<string, CalendarEvent[]>;
  onOpenDay: (day: Date) => void;
  onOpenAppointment: (id: string) => void;
  today: string;
}

export function CalendarViewBody(props: Omit<ViewProps, 'today'>) {
  const p = { ...props, today: useToday() };
  switch (p.view) {
    case 'monat':
      return <MonthView {...p} />;
    case 'woche':
      return <WeekView {...p} />;
    case 'tag':
      return <DayRows events={p.days.get(dayKey(p.anchor)) ?? []} onOpen={p.onOpenAppointment} />;
    case 'agenda':
      return <AgendaView {...p} />;
  }
}

function DayNumber({ day, today, onOpen, dim }: { day: Date; today: string; onOpen: (d: Date) => void; dim?: boolean }) {
  const isToday = dayKey(day) === today;
  return (
    <button
      type="button"
      onClick={() => onOpen(day)}
      className={`flex h-6 min-w-[1.5rem] items-center justify-center rounded-full text-xs ${
        isToday ? 'bg-brand font-semibold text-white' : dim ? 'text-slate-400' : 'text-slate-700'
      }`}
    >
      {dayOfMonth(day)}
    </button>
  );
}

function MonthView({ anchor, von, days, today, onOpenDay, onOpenAppointment }: ViewProps) {
  const cells = Array.from({ length: 42 }, (_, i) => addDays(von, i));
  return (
    <div className="grid grid-cols-7 overflow-hidden rounded-xl border border-slate-200 bg-white" data-testid="month">
      {WEEKDAY_SHORT_LABELS.map((d) => (
        <div key={d} className="border-b border-slate-100 px-2 py-1 text-xs font-medium text-slate-500">
          {d}
        </div>
      ))}
      {cells.map((day) => {
        const key = dayKey(day);
        const events = days.get(key) ?? [];
        return (
          <div key={key} data-day={key} className="min-h-[6rem] space-y-0.5 border-b border-r border-slate-100 p-1">
            <DayNumber day={day} today={today} onOpen={onOpenDay} dim={monthOf(day) !== monthOf(anchor)} />
            {events.slice(0, 3).map((e) => (
              <EventChip key={e.id} event={e} onOpen={onOpenAppointment} />
            ))}
            {events.length > 3 && (
              <button type="button" className="text-xs text-slate-500 hover:underline" onClick={() => onOpenDay(day)}>
                +{events.length - 3} mehr
              </button>
            )}
          </div>
        );
      })}
    </div>
  );
}

function WeekView({ von, days, today, onOpenDay, onOpenAppointment }: ViewProps) {
  return (
    <div className="grid grid-cols-7 gap-2">
      {Array.from({ length: 7 }, (_, i) => addDays(von, i)).map((day, i) => {
        const key = dayKey(day);
        const events = days.get(key) ?? [];
        return (
          <div key={key} data-day={key} className="min-h-[10rem] space-y-1 rounded-xl border border-slate-200 bg-white p-2">
            <div className="flex items-center gap-1 text-xs text-slate-500">
              {WEEKDAY_SHORT_LABELS[i]} <DayNumber day={day} today={today} onOpen={onOpenDay} />
            </div>
            {events.length === 0 ? <div className="text-xs text-slate-400">—</div> : events.map((e) => <EventChip key={e.id} event={e} onOpen={onOpenAppointment} />)}
          </div>
        );
      })}
    </div>
  );
}

function EventRow({ event, time, onOpen }: { event: CalendarEvent; time: string; onOpen: (id: string) => void }) {
  const extra: TextPart[] = [...(event.patientParts ?? [])];
  if (event.ort) extra.push(...(extra.length > 0 ? [' · '] : []), isolated(event.ort));
  const body = (
    <>
      <span aria-hidden className="mt-1.5 h-2 w-2 shrink-0 rounded-full" style={{ backgroundColor: event.farbe }} />
      <span className="w-28 shrink-0 text-slate-500">{time}</span>
      <span className="min-w-0">
        <IsolatedText className="font-medium text-slate-900" parts={event.titelParts} />
        {extra.length > 0 && <IsolatedText className="block text-xs text-slate-500" parts={extra} />}
      </span>
    </>
  );
  const cls = 'flex w-full items-start gap-3 px-4 py-2 text-left text-sm';
  return event.quelle === 'termin' && event.termin ? (
    <li>
      <button type="button" data-testid="event" className={`${cls} hover:bg-slate-50`} onClick={() => onOpen(event.termin!.id)}>
        {body}
      </button>
    </li>
  ) : (
    <li data-testid="event" className={cls} title={event.titel}>
      {body}
    </li>
  );
}

function DayRows({ events, onOpen }: { events: CalendarEvent[]; onOpen: (id: string) => void }) {
  if (events.length === 0) return <EmptyText className="py-8 text-center text-sm text-slate-500">Keine Termine an diesem Tag.</EmptyText>;
  return (
    <ul className="divide-y divide-slate-100 rounded-xl border border-slate-200 bg-white">
      {events.map((e) => (
        <EventRow key={e.id} event={e} onOpen={onOpen} time={e.ganztaegig ? 'Ganztägig' : `${formatTime(e.start)} – ${formatTime(e.ende)}`} />
      ))}
    </ul>
  );
}

function AgendaView({ days, onOpenAppointment }: ViewProps) {
  const keys = [...days.keys()].sort();
  if (keys.length === 0) return <EmptyText className="py-8 text-center text-sm text-slate-500">Keine Termine in den nächsten 30 Tagen.</EmptyText>;
  return (
    <div className="space-y-4">
      {keys.map((key) => {
        const day = parseDayKey(key)!;
        return (
          <section key={key}>
            <h3 className="mb-1 text-sm font-semibold text-slate-700">{weekdayDateLabel(day)}</h3>
            <ul className="divide-y divide-slate-100 rounded-xl border border-slate-200 bg-white">
              {days.get(key)!.map((e) => (
                <EventRow key={e.id} event={e} onOpen={onOpenAppointment} time={e.ganztaegig ? '—' : formatTime(e.start)} />
              ))}
            </ul>
          </section>
        );
      })}
    </div>
  );
}
