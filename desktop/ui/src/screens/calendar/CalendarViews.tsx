// The four views over the events grouped by the day of their start. The
// month and the week are grids of days, each day named whole with its count
// of entries for a screen reader, which hears "18" alone otherwise.
import { useState, type KeyboardEvent } from 'react';
import { EmptyText, IsolatedText } from '../../components';
import { useToday } from '../../hooks/useToday';
import { addDays, ARROW_DAY_STEPS, dayKey, dayOfMonth, monthOf, parseDayKey, startOfMonth } from '../../lib/calendar';
import type { CalendarEvent, CalendarView } from '../../lib/calendarEvents';
import { formatPeriod, formatTime, fullDayLabel, monthYearLabel, weekdayDateLabel, weekdayLabel } from '../../lib/format';
import { WEEKDAY_SHORT_LABELS } from '../../lib/labels';
import { actionOn, isolated, type TextPart } from '../../lib/textParts';
import { dayCellName } from './calendarView';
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

// The days of a grid are one stop of the Tab key: the arrow keys move among
// them as in the date field's month sheet. The stop is the day last moved to
// while it is shown, else today, else the first day of the anchor's month.
function useDayGrid(shown: readonly Date[], today: string, anchor: Date) {
  const [moved, setMoved] = useState<string | null>(null);
  const keys = shown.map(dayKey);
  const anchorFirst = dayKey(startOfMonth(anchor));
  const stop = moved && keys.includes(moved) ? moved : keys.includes(today) ? today : keys.includes(anchorFirst) ? anchorFirst : keys[0];
  const onKeyDown = (e: KeyboardEvent<HTMLElement>) => {
    const step = ARROW_DAY_STEPS[e.key];
    const from = (e.target as HTMLElement).closest<HTMLElement>('[data-day]');
    if (step === undefined || !from || !(e.target as HTMLElement).hasAttribute('data-day-number')) return;
    const next = dayKey(addDays(parseDayKey(from.dataset.day!)!, step));
    if (!keys.includes(next)) return;
    e.preventDefault();
    setMoved(next);
    e.currentTarget.querySelector<HTMLElement>(`[data-day="${next}"] [data-day-number]`)?.focus();
  };
  return { stop, onKeyDown };
}

function DayNumber({
  day,
  entries,
  today,
  stop,
  onOpen,
  dim,
}: {
  day: Date;
  entries: number;
  today: string;
  stop: string;
  onOpen: (d: Date) => void;
  dim?: boolean;
}) {
  const key = dayKey(day);
  const isToday = key === today;
  return (
    <button
      type="button"
      data-day-number
      tabIndex={key === stop ? 0 : -1}
      aria-label={dayCellName(day, entries)}
      aria-current={isToday ? 'date' : undefined}
      onClick={() => onOpen(day)}
      className={`flex h-6 min-w-[1.5rem] items-center justify-center rounded-full text-xs focus-visible:outline focus-visible:outline-2 focus-visible:outline-blue-600 ${
        isToday ? 'bg-brand font-semibold text-white' : dim ? 'text-slate-400' : 'text-slate-700'
      }`}
    >
      {dayOfMonth(day)}
    </button>
  );
}

function MonthView({ anchor, von, days, today, onOpenDay, onOpenAppointment }: ViewProps) {
  const cells = Array.from({ length: 42 }, (_, i) => addDays(von, i));
  const weeks = Array.from({ length: 6 }, (_, w) => cells.slice(w * 7, w * 7 + 7));
  const grid = useDayGrid(cells, today, anchor);
  return (
    <div
      role="grid"
      aria-label={monthYearLabel(anchor)}
      onKeyDown={grid.onKeyDown}
      className="overflow-hidden rounded-xl border border-slate-200 bg-white"
      data-testid="month"
    >
      <div role="row" className="grid grid-cols-7">
        {weeks[0].map((day, i) => (
          <div key={i} role="columnheader" className="border-b border-slate-100 px-2 py-1 text-xs font-medium text-slate-500">
            <span aria-hidden>{WEEKDAY_SHORT_LABELS[i]}</span>
            <span className="sr-only">{weekdayLabel(day)}</span>
          </div>
        ))}
      </div>
      {weeks.map((week) => (
        <div key={dayKey(week[0])} role="row" className="grid grid-cols-7">
          {week.map((day) => {
            const key = dayKey(day);
            const events = days.get(key) ?? [];
            return (
              <div key={key} role="gridcell" data-day={key} className="min-h-[6rem] space-y-0.5 border-b border-r border-slate-100 p-1">
                <DayNumber day={day} entries={events.length} today={today} stop={grid.stop} onOpen={onOpenDay} dim={monthOf(day) !== monthOf(anchor)} />
                {events.slice(0, 3).map((e) => (
                  <EventChip key={e.id} event={e} day={day} onOpen={onOpenAppointment} />
                ))}
                {events.length > 3 && (
                  <button
                    type="button"
                    aria-label={actionOn(`+${events.length - 3} mehr`, fullDayLabel(day))}
                    className="text-xs text-slate-500 hover:underline"
                    onClick={() => onOpenDay(day)}
                  >
                    +{events.length - 3} mehr
                  </button>
                )}
              </div>
            );
          })}
        </div>
      ))}
    </div>
  );
}

function WeekView({ anchor, von, days, today, onOpenDay, onOpenAppointment }: ViewProps) {
  const week = Array.from({ length: 7 }, (_, i) => addDays(von, i));
  const grid = useDayGrid(week, today, anchor);
  return (
    <div role="grid" aria-label={`Woche ${formatPeriod(dayKey(week[0]), dayKey(week[6]))}`} onKeyDown={grid.onKeyDown}>
      <div role="row" className="grid grid-cols-7 gap-2">
        {week.map((day, i) => {
          const key = dayKey(day);
          const events = days.get(key) ?? [];
          return (
            <div key={key} role="gridcell" data-day={key} className="min-h-[10rem] space-y-1 rounded-xl border border-slate-200 bg-white p-2">
              <div className="flex items-center gap-1 text-xs text-slate-500">
                <span aria-hidden>{WEEKDAY_SHORT_LABELS[i]}</span>
                <DayNumber day={day} entries={events.length} today={today} stop={grid.stop} onOpen={onOpenDay} />
              </div>
              {events.length === 0 ? (
                <div aria-hidden className="text-xs text-slate-400">
                  —
                </div>
              ) : (
                events.map((e) => <EventChip key={e.id} event={e} day={day} onOpen={onOpenAppointment} />)
              )}
            </div>
          );
        })}
      </div>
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
