// Date and date-time fields in local calendar dates, shown and typed the
// German way ("13.12.2026", "09:30") and picked from a month sheet.
//
// Contract:
// - `DateField` hands out the calendar date "YYYY-MM-DD", or "" while the
//   field is empty or holds no date; `DateTimeField` hands out the local
//   "YYYY-MM-DDTHH:mm", or "" until both parts hold a date and a time
//   (lib/calendar turns these into moments for the server).
// - A typed text that is no date stays as typed; on leaving the field, and on
//   submit of the enclosing `Form`, the field says so in German. `required`
//   takes part in the form's check like any other field.
// - A new `value` from outside replaces the text, unless the text already
//   means that value.
// - The month sheet: arrow keys move by a day or a week, Enter or Space
//   picks, Escape closes it (and only it, not a dialog around it).
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { CalendarDays, ChevronLeft, ChevronRight } from 'lucide-react';
import {
  addDays,
  addMonths,
  dayKey,
  parseDayKey,
  parseGermanDate,
  parseTime,
  startOfDay,
  weekStart,
} from '../lib/calendar';
import { formatGermanDate, monthYearLabel } from '../lib/format';
import { WEEKDAY_SHORT_LABELS } from '../lib/labels';
import { FieldFrame, INPUT } from './Fields';
import { useFieldCheck } from './Form';

export const DATE_TEXT = 'Bitte geben Sie ein Datum als TT.MM.JJJJ ein.';
export const TIME_TEXT = 'Bitte geben Sie eine Uhrzeit als HH:MM ein.';

// The text of a part field, following `value` from outside.
function useTypedText(value: string, format: (v: string) => string, parse: (t: string) => string | null) {
  const [text, setText] = useState(() => format(value));
  useEffect(() => {
    setText((t) => ((parse(t) ?? '') === value ? t : format(value)));
    // Only a new value from outside replaces the text.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [value]);
  return [text, setText] as const;
}

function MonthSheet({ value, onPick, onClose }: { value: string; onPick: (key: string) => void; onClose: () => void }) {
  const today = dayKey(new Date());
  const [focus, setFocus] = useState(() => parseDayKey(value) ?? startOfDay(new Date()));
  const grid = useRef<HTMLDivElement>(null);
  const focusKey = dayKey(focus);
  useEffect(() => {
    grid.current?.querySelector<HTMLElement>(`[data-day="${focusKey}"]`)?.focus();
  }, [focusKey]);

  const first = new Date(focus.getFullYear(), focus.getMonth(), 1);
  const days = Array.from({ length: 42 }, (_, i) => addDays(weekStart(first), i));
  const move = (e: KeyboardEvent) => {
    const step = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -7, ArrowDown: 7 }[e.key];
    if (step !== undefined) {
      e.preventDefault();
      setFocus((d) => addDays(d, step));
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      onClose();
    }
  };

  return (
    <div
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
        <span className="text-sm font-medium">{monthYearLabel(first)}</span>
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
              aria-label={formatGermanDate(key)}
              aria-pressed={chosen}
              aria-current={key === today ? 'date' : undefined}
              onClick={() => onPick(key)}
              className={`rounded py-1.5 focus-visible:outline focus-visible:outline-2 focus-visible:outline-blue-600 ${
                chosen ? 'bg-brand text-white' : d.getMonth() === first.getMonth() ? 'hover:bg-slate-100' : 'text-slate-400 hover:bg-slate-100'
              } ${key === today && !chosen ? 'font-semibold text-brand' : ''}`}
            >
              {d.getDate()}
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

const dateCheck = (text: string) => (text.trim() && !parseGermanDate(text) ? DATE_TEXT : null);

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
  required?: boolean;
  error?: string | null;
  hint?: string;
  disabled?: boolean;
}) {
  const [text, setText] = useTypedText(value, formatGermanDate, parseGermanDate);
  const field = useFieldCheck({ value: text, required, check: dateCheck, error });
  const take = (t: string) => {
    setText(t);
    onChange(parseGermanDate(t) ?? '');
  };
  return (
    <FieldFrame label={label} id={field.id} errorId={field.errorId} text={field.text} hint={hint}>
      <DateInput
        text={text}
        value={value}
        label={label}
        disabled={disabled}
        onText={take}
        onPick={(key) => take(formatGermanDate(key))}
        onLeave={() => {
          const key = parseGermanDate(text);
          if (key) setText(formatGermanDate(key));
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
  required?: boolean;
  error?: string | null;
  hint?: string;
  disabled?: boolean;
}) {
  const [day = '', time = ''] = value.split('T');
  const [dateText, setDateText] = useTypedText(day, formatGermanDate, parseGermanDate);
  const [timeText, setTimeText] = useTypedText(time, (t) => t, parseTime);
  // Both parts in one text, so the form checks them as one field.
  const field = useFieldCheck({
    value: `${dateText}\n${timeText}`,
    required,
    error,
    check: (both) => {
      const [d, t] = both.split('\n');
      if (!d.trim() && !t.trim()) return null;
      if (!parseGermanDate(d)) return DATE_TEXT;
      return parseTime(t) ? null : TIME_TEXT;
    },
  });
  const emit = (d: string, t: string) => {
    const key = parseGermanDate(d);
    const hm = parseTime(t);
    onChange(key && hm ? `${key}T${hm}` : '');
  };
  return (
    <FieldFrame label={label} id={field.id} errorId={field.errorId} text={field.text} hint={hint}>
      <div className="flex gap-2">
        <DateInput
          text={dateText}
          value={parseGermanDate(dateText) ?? ''}
          label={label}
          disabled={disabled}
          onText={(t) => {
            setDateText(t);
            emit(t, timeText);
          }}
          onPick={(key) => {
            setDateText(formatGermanDate(key));
            emit(key, timeText);
          }}
          onLeave={() => {
            const key = parseGermanDate(dateText);
            if (key) setDateText(formatGermanDate(key));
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
          onChange={(e) => {
            setTimeText(e.target.value);
            emit(dateText, e.target.value);
          }}
          onBlur={() => {
            const hm = parseTime(timeText);
            if (hm) setTimeText(hm);
            else if (timeText.trim() || dateText.trim()) field.checkNow();
          }}
        />
      </div>
    </FieldFrame>
  );
}
