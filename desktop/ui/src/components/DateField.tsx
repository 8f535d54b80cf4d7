// Date and date-time fields in the organisation's calendar dates, shown and typed the
// German way ("13.12.2026", "09:30") and picked from a month sheet.
//
// Contract:
// - `DateField` hands out the calendar date "YYYY-MM-DD", or "" while the
//   field is empty or holds no date; `DateTimeField` hands out the Berlin
//   "YYYY-MM-DDTHH:mm", or "" until both parts hold a date and a time that
//   the clock shows that day (lib/calendar turns these into moments for the
//   server). A time in the hour the clock skips in spring is refused in
//   German; one in the hour that comes twice in autumn is the first, in
//   summer time.
// - Each part keeps what was typed: a text that is no date or time stays as
//   typed, and so does the other part while one is incomplete. On leaving the
//   field, inside a form or not, and when the enclosing `Form` or
//   `CheckedFields` checks, the field says so in German beside itself.
//   `required` takes part in those checks like any other field.
// - A `value` the field handed out itself leaves the texts alone; any other
//   new `value` from outside replaces them.
// - The month sheet: arrow keys move by a day or a week, Page Up and Page Down
//   by a month, with Shift by a year, and the year can be chosen; Enter or
//   Space picks, Escape closes it (and only it, not a dialog around it).
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { CalendarDays, ChevronLeft, ChevronRight } from 'lucide-react';
import {
  addDays,
  addMonths,
  ARROW_DAY_STEPS,
  dayKey,
  dayOfMonth,
  GERMAN_DATE_FORM,
  monthOf,
  parseDayKey,
  parseGermanDate,
  parseTime,
  startOfDay,
  startOfMonth,
  timeExistsOn,
  weekStart,
  yearOf,
} from '../lib/calendar';
import { formatDate, monthLabel } from '../lib/format';
import { WEEKDAY_SHORT_LABELS } from '../lib/labels';
import { FieldFrame, INPUT } from './Fields';
import { useFieldCheck } from './Form';

export const DATE_TEXT = 'Bitte geben Sie ein Datum als TT.MM.JJJJ ein.';
// A text in the right form whose day the calendar lacks ("31.02.1941").
export const NO_SUCH_DAY_TEXT = 'Diesen Tag gibt es nicht.';
export const TIME_TEXT = 'Bitte geben Sie eine Uhrzeit als HH:MM ein.';
// A time in the hour the clock skips when summer time begins.
export const NO_SUCH_TIME_TEXT = 'Diese Uhrzeit gibt es an diesem Tag nicht: die Uhr springt von 2 auf 3 Uhr.';

// The texts of a field's parts and `type`, which takes new texts and hands out
// their value. Only a value from outside replaces the texts: the field's own,
// "" while a part is incomplete, leaves what was typed in every part.
function usePartTexts(value: string, texts: (value: string) => string[], onChange: (value: string) => void) {
  const [parts, setParts] = useState(() => texts(value));
  const handedOut = useRef(value);
  useEffect(() => {
    if (value === handedOut.current) return;
    handedOut.current = value;
    setParts(texts(value));
    // Only a new value from outside replaces the texts.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [value]);
  const type = (next: string[], nextValue: string) => {
    setParts(next);
    handedOut.current = nextValue;
    onChange(nextValue);
  };
  return [parts, type, setParts] as const;
}

// The years the sheet offers: from 1900 (birth dates) to ten years ahead, and
// the shown year wherever it lies.
function yearsAround(shown: number): number[] {
  const first = Math.min(1900, shown);
  const last = Math.max(yearOf(new Date()) + 10, shown);
  return Array.from({ length: last - first + 1 }, (_, i) => first + i);
}

const MONTH_STEPS: Record<string, number> = { PageUp: -1, PageDown: 1 };

function MonthSheet({ value, onPick, onClose }: { value: string; onPick: (key: string) => void; onClose: () => void }) {
  const today = dayKey(new Date());
  const [focus, setFocus] = useState(() => parseDayKey(value) ?? startOfDay(new Date()));
  const sheet = useRef<HTMLDivElement>(null);
  const grid = useRef<HTMLDivElement>(null);
  const focusKey = dayKey(focus);
  useEffect(() => {
    // The focus follows the day from the grid and on opening; the year choice
    // and the month buttons keep it.
    const at = document.activeElement;
    if (grid.current?.contains(at) || !sheet.current?.contains(at)) {
      grid.current?.querySelector<HTMLElement>(`[data-day="${focusKey}"]`)?.focus();
    }
  }, [focusKey]);

  const first = startOfMonth(focus);
  const days = Array.from({ length: 42 }, (_, i) => addDays(weekStart(first), i));
  const move = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      onClose();
      return;
    }
    // The year choice keeps its own keys.
    if (e.target instanceof HTMLSelectElement) return;
    const step = ARROW_DAY_STEPS[e.key];
    const months = MONTH_STEPS[e.key];
    if (step !== undefined) {
      e.preventDefault();
      setFocus((d) => addDays(d, step));
    } else if (months !== undefined) {
      e.preventDefault();
      setFocus((d) => addMonths(d, e.shiftKey ? 12 * months : months));
    }
  };

  return (
    <div
      ref={sheet}
      role="dialog"
      aria-label="Datum wählen"
      tabIndex={-1}
      onKeyDown={move}
      className="absolute left-0 top-full z-30 mt-1 w-72 rounded-xl border border-slate-200 bg-white p-3 shadow-lg"
    >
      <div className="mb-2 flex items-center justify-between">
        <button type="button" aria-label="Vorheriger Monat" onClick={() => setFocus((d) => addMonths(d, -1))} className="rounded p-1 hover:bg-slate-100">
          <ChevronLeft aria-hidden className="h-4 w-4" />
        </button>
        <span className="flex items-center gap-1 text-sm font-medium">
          {monthLabel(first)}
          <select
            aria-label="Jahr"
            value={yearOf(focus)}
            onChange={(e) => setFocus((d) => addMonths(d, 12 * (Number(e.target.value) - yearOf(d))))}
            className="rounded border border-slate-300 bg-white px-1 py-0.5 text-sm"
          >
            {yearsAround(yearOf(focus)).map((y) => (
              <option key={y} value={y}>
                {y}
              </option>
            ))}
          </select>
        </span>
        <button type="button" aria-label="Nächster Monat" onClick={() => setFocus((d) => addMonths(d, 1))} className="rounded p-1 hover:bg-slate-100">
          <ChevronRight aria-hidden className="h-4 w-4" />
        </button>
      </div>
      <div ref={grid} className="grid grid-cols-7 gap-0.5 text-center text-xs">
        {WEEKDAY_SHORT_LABELS.map((d) => (
          <span key={d} aria-hidden className="py-1 text-slate-400">
            {d}
          </span>
        ))}
        {days.map((d) => {
          const key = dayKey(d);
          const chosen = key === value;
          return (
            <button
              key={key}
              type="button"
              data-day={key}
              tabIndex={key === focusKey ? 0 : -1}
              aria-label={formatDate(key)}
              aria-pressed={chosen}
              aria-current={key === today ? 'date' : undefined}
              onClick={() => onPick(key)}
              className={`rounded py-1.5 focus-visible:outline focus-visible:outline-2 focus-visible:outline-blue-600 ${
                chosen ? 'bg-brand text-white' : monthOf(d) === monthOf(first) ? 'hover:bg-slate-100' : 'text-slate-400 hover:bg-slate-100'
              } ${key === today && !chosen ? 'font-semibold text-brand' : ''}`}
            >
              {dayOfMonth(d)}
            </button>
          );
        })}
      </div>
    </div>
  );
}

// The date part: the text input and the button with its month sheet.
function DateInput({
  text,
  value,
  onText,
  onPick,
  onLeave,
  inputProps,
  label,
  disabled,
}: {
  text: string;
  value: string;
  onText: (text: string) => void;
  onPick: (key: string) => void;
  onLeave: () => void;
  inputProps: object;
  label: string;
  disabled?: boolean;
}) {
  const [open, setOpen] = useState(false);
  const toggle = useRef<HTMLButtonElement>(null);
  const close = () => {
    setOpen(false);
    toggle.current?.focus();
  };
  return (
    <div
      className="relative min-w-0 flex-1"
      onBlur={(e) => {
        if (open && !e.currentTarget.contains(e.relatedTarget as Node | null)) setOpen(false);
      }}
    >
      <input
        className={`${INPUT} pr-9`}
        inputMode="numeric"
        placeholder="TT.MM.JJJJ"
        autoComplete="off"
        value={text}
        disabled={disabled}
        onChange={(e) => onText(e.target.value)}
        onBlur={onLeave}
        {...inputProps}
      />
      <button
        ref={toggle}
        type="button"
        aria-label={`${label}: Kalender öffnen`}
        aria-expanded={open}
        disabled={disabled}
        onClick={() => setOpen((o) => !o)}
        className="absolute right-1 top-1 rounded p-1.5 text-slate-500 hover:bg-slate-100 focus-visible:outline focus-visible:outline-2 focus-visible:outline-blue-600"
      >
        <CalendarDays aria-hidden className="h-4 w-4" />
      </button>
      {open && (
        <MonthSheet
          value={value}
          onClose={close}
          onPick={(key) => {
            onPick(key);
            close();
          }}
        />
      )}
    </div>
  );
}

// What a date part that holds no date says: the day is missing from the
// calendar, or the text is not in the German form at all.
const notADate = (text: string) => (GERMAN_DATE_FORM.test(text.trim()) ? NO_SUCH_DAY_TEXT : DATE_TEXT);

const dateCheck = (text: string) => (text.trim() && !parseGermanDate(text) ? notADate(text) : null);

// A time typed for a day ("YYYY-MM-DD"): in the form HH:MM, and one the
// clock shows on that day.
export function timeOnDayCheck(key: string, time: string): string | null {
  const hm = parseTime(time);
  if (!hm) return TIME_TEXT;
  return timeExistsOn(key, hm) ? null : NO_SUCH_TIME_TEXT;
}

// The date part's check, then the time's: an empty field passes (unless required).
function dateTimeCheck(both: string): string | null {
  const [d, t] = both.split('\n');
  if (!d.trim() && !t.trim()) return null;
  const key = parseGermanDate(d);
  if (!key) return notADate(d);
  return timeOnDayCheck(key, t);
}

function splitDateTime(value: string): string[] {
  const [day = '', time = ''] = value.split('T');
  return [formatDate(day), time];
}

export function DateField({
  label,
  value,
  onChange,
  required,
  error,
  hint,
  disabled,
}: {
  label: string;
  value: string;
  onChange: (value: string) => void;
  required?: boolean | string;
  error?: string | null;
  hint?: string;
  disabled?: boolean;
}) {
  const [[text], type, setParts] = usePartTexts(value, (v) => [formatDate(v)], onChange);
  const field = useFieldCheck({ value: text, required, check: dateCheck, error });
  const take = (t: string) => type([t], parseGermanDate(t) ?? '');
  return (
    <FieldFrame label={label} id={field.id} errorId={field.errorId} text={field.text} hint={hint}>
      <DateInput
        text={text}
        value={value}
        label={label}
        disabled={disabled}
        onText={take}
        onPick={(key) => take(formatDate(key))}
        onLeave={() => {
          const key = parseGermanDate(text);
          if (key) setParts([formatDate(key)]);
          else if (text.trim()) field.checkNow();
        }}
        inputProps={field.inputProps}
      />
    </FieldFrame>
  );
}

export function DateTimeField({
  label,
  value,
  onChange,
  required,
  error,
  hint,
  disabled,
}: {
  label: string;
  value: string;
  onChange: (value: string) => void;
  required?: boolean | string;
  error?: string | null;
  hint?: string;
  disabled?: boolean;
}) {
  const [[dateText, timeText], type, setParts] = usePartTexts(value, splitDateTime, onChange);
  // Both parts in one text, so the form checks them as one field.
  const field = useFieldCheck({ value: `${dateText}\n${timeText}`, required, error, check: dateTimeCheck });
  const take = (d: string, t: string) => {
    const key = parseGermanDate(d);
    const hm = parseTime(t);
    type([d, t], key && hm && timeExistsOn(key, hm) ? `${key}T${hm}` : '');
  };
  return (
    <FieldFrame label={label} id={field.id} errorId={field.errorId} text={field.text} hint={hint}>
      <div
        className="flex gap-2"
        onBlur={(e) => {
          // Leaving both parts: whatever is there must be a date and a time.
          if (e.currentTarget.contains(e.relatedTarget as Node | null)) return;
          if (dateText.trim() || timeText.trim()) field.checkNow();
        }}
      >
        <DateInput
          text={dateText}
          value={parseGermanDate(dateText) ?? ''}
          label={label}
          disabled={disabled}
          onText={(d) => take(d, timeText)}
          onPick={(key) => take(formatDate(key), timeText)}
          onLeave={() => {
            const key = parseGermanDate(dateText);
            if (key) setParts([formatDate(key), timeText]);
            else if (dateText.trim()) field.checkNow();
          }}
          inputProps={field.inputProps}
        />
        <input
          aria-label={`${label} Uhrzeit`}
          className={`${INPUT} !w-24 shrink-0`}
          inputMode="numeric"
          placeholder="HH:MM"
          autoComplete="off"
          value={timeText}
          disabled={disabled}
          aria-invalid={field.inputProps['aria-invalid']}
          aria-describedby={field.inputProps['aria-describedby']}
          onChange={(e) => take(dateText, e.target.value)}
          onBlur={() => {
            const hm = parseTime(timeText);
            if (hm) setParts([dateText, hm]);
          }}
        />
      </div>
    </FieldFrame>
  );
}
