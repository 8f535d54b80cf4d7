// The calendar screen: its header and toolbar, the chosen view, and the
// appointment dialog, which stays open while the screen is left.
import { Plus } from 'lucide-react';
import { Button, Loaded, LoadingText, PageHeader } from '../../components';
import { NO_TYPED_WORK, useKeptState } from '../../hooks/useKeptState';
import { dayKey, fromLocalInputValue } from '../../lib/calendar';
import { AppointmentDialog } from './AppointmentDialog';
import { CalendarToolbar } from './CalendarToolbar';
import { CalendarViewBody } from './CalendarViews';
import { useCalendar } from './useCalendar';

type Open = { id: string } | { start: Date } | null;

export function CalendarScreen() {
  const c = useCalendar();
  // An open appointment is open again when the calendar is shown again.
  const [open, setOpen] = useKeptState<Open>('kalender.dialog', null, NO_TYPED_WORK);
  if (c.loading) return <LoadingText />;
  const nineOclock = fromLocalInputValue(`${dayKey(c.anchor)}T09:00`)!;
  return (
    <div>
      <PageHeader
        title="Kalender"
        subtitle={c.subtitle}
        action={
          <Button onClick={() => setOpen({ start: nineOclock })}>
            <Plus aria-hidden className="h-4 w-4" /> Neuer Termin
          </Button>
        }
      />
      <CalendarToolbar
        view={c.view}
        onView={c.setView}
        onBack={c.back}
        onToday={c.today}
        onForward={c.forward}
        filter={c.filter}
        onFilter={c.setFilter}
        practices={c.practices}
      />
      {/* What an earlier load brought may be another range's. */}
      <Loaded of={c.list} later="instead">
        <CalendarViewBody
          view={c.view}
          anchor={c.anchor}
          von={c.von}
          bis={c.bis}
          days={c.days}
          onOpenDay={c.openDay}
          onOpenAppointment={(id) => setOpen({ id })}
        />
      </Loaded>
      {open && (
        <AppointmentDialog
          id={'id' in open ? open.id : null}
          preselected={'start' in open ? open.start : c.anchor}
          practices={c.practices}
          onClose={() => setOpen(null)}
          onChanged={c.reloadAppointments}
        />
      )}
    </div>
  );
}
