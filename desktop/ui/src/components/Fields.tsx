// Input fields. Every field reports each keystroke as the whole new value
// (`onChange(value)`), is named by its label, and inside a `Form` takes part in
// its German checks: `required`, its own `check` (value → text or null), and an
// `error` from outside such as the server's answer for this field.
import { forwardRef, useId, useRef, type KeyboardEvent, type InputHTMLAttributes, type ReactNode, type SelectHTMLAttributes, type TextareaHTMLAttributes } from 'react';
import { Search } from 'lucide-react';
import { FieldError, useFieldCheck, type FieldCheckOptions } from './Form';

export const INPUT =
  'w-full rounded-lg border border-slate-300 bg-white px-3 py-2 text-sm text-slate-900 placeholder:text-slate-400 focus:border-blue-600 focus:outline-none focus:ring-2 focus:ring-blue-600 disabled:bg-slate-50 aria-[invalid=true]:border-red-500';

type InputRest = Omit<InputHTMLAttributes<HTMLInputElement>, 'value' | 'onChange' | 'type' | 'placeholder' | 'required'>;

// A labelled field with its German check text below it (see Form). The label
// names the input, so assistive technology and tests find the field by it.
export function FieldFrame({
  label,
  id,
  errorId,
  text,
  hint,
  children,
}: {
  label: ReactNode;
  id: string;
  errorId: string;
  text: string | null | undefined;
  hint?: ReactNode;
  children: ReactNode;
}) {
  return (
    <div className="space-y-1">
      <label htmlFor={id} className="block text-sm font-medium text-slate-700">
        {label}
      </label>
      {children}
      <FieldError id={errorId} text={text} />
      {hint}
    </div>
  );
}

type TextFieldProps = {
  label: ReactNode;
  value: string;
  onChange: (value: string) => void;
  type?: string;
  placeholder?: string;
  hint?: ReactNode;
} & Omit<FieldCheckOptions, 'value'> &
  InputRest;

export const TextField = forwardRef<HTMLInputElement, TextFieldProps>(function TextField(
  { label, value, onChange, type = 'text', placeholder, required, check, error, hint, className, ...rest },
  ref,
) {
  const field = useFieldCheck({ value, required, check, error });
  return (
    <FieldFrame label={label} id={field.id} errorId={field.errorId} text={field.text} hint={hint}>
      <input
        ref={ref}
        className={className ?? INPUT}
        type={type}
        value={value}
        placeholder={placeholder}
        onChange={(e) => onChange(e.target.value)}
        {...field.inputProps}
        {...rest}
      />
    </FieldFrame>
  );
});

// A choice of values; `empty` is the first entry standing for "nothing chosen"
// (its value is `emptyValue`, "" unless a filter names "all" by a word of its
// own), which a required choice does not accept.
export function SelectField({
  label,
  value,
  onChange,
  options,
  empty,
  emptyValue = '',
  required,
  error,
  hint,
  ...rest
}: {
  label: ReactNode;
  value: string;
  onChange: (value: string) => void;
  options: readonly { value: string; label: string }[];
  empty?: string;
  emptyValue?: string;
  required?: boolean | string;
  error?: string | null;
  hint?: ReactNode;
} & Omit<SelectHTMLAttributes<HTMLSelectElement>, 'value' | 'onChange' | 'required'>) {
  const shown = value === emptyValue ? '' : value;
  const field = useFieldCheck({ value: shown, required, error });
  return (
    <FieldFrame label={label} id={field.id} errorId={field.errorId} text={field.text} hint={hint}>
      <select className={INPUT} value={shown} onChange={(e) => onChange(e.target.value || emptyValue)} {...field.inputProps} {...rest}>
        {empty !== undefined && <option value="">{empty}</option>}
        {options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
    </FieldFrame>
  );
}

export function TextAreaField({
  label,
  value,
  onChange,
  required,
  check,
  error,
  hint,
  rows = 3,
  ...rest
}: {
  label: ReactNode;
  value: string;
  onChange: (value: string) => void;
  hint?: ReactNode;
} & Omit<FieldCheckOptions, 'value'> &
  Omit<TextareaHTMLAttributes<HTMLTextAreaElement>, 'value' | 'onChange' | 'required'>) {
  const field = useFieldCheck({ value, required, check, error });
  return (
    <FieldFrame label={label} id={field.id} errorId={field.errorId} text={field.text} hint={hint}>
      <textarea className={INPUT} rows={rows} value={value} onChange={(e) => onChange(e.target.value)} {...field.inputProps} {...rest} />
    </FieldFrame>
  );
}

export function SearchInput({
  value,
  onChange,
  placeholder = 'Suchen…',
  label,
  ...rest
}: {
  value: string;
  onChange: (value: string) => void;
  placeholder?: string;
  label?: string;
} & Omit<InputRest, 'aria-label'>) {
  return (
    <div className="relative">
      <Search aria-hidden className="pointer-events-none absolute left-2.5 top-2.5 h-4 w-4 text-slate-400" />
      <input
        type="search"
        aria-label={label ?? placeholder}
        className={`${INPUT} pl-8`}
        value={value}
        placeholder={placeholder}
        onChange={(e) => onChange(e.target.value)}
        {...rest}
      />
    </div>
  );
}

// One Tab stop for the whole row: the chosen tab takes it, the arrow keys
// (and Home/End) choose and focus the neighbours, as a tab list does.
export function Tabs<K extends string>({
  tabs,
  value,
  onChange,
}: {
  tabs: { key: K; label: string; count?: number }[];
  value: K;
  onChange: (key: K) => void;
}) {
  const list = useRef<HTMLDivElement>(null);
  function onKeyDown(e: KeyboardEvent<HTMLDivElement>) {
    const at = tabs.findIndex((t) => t.key === value);
    const to =
      e.key === 'ArrowRight' ? (at + 1) % tabs.length
      : e.key === 'ArrowLeft' ? (at - 1 + tabs.length) % tabs.length
      : e.key === 'Home' ? 0
      : e.key === 'End' ? tabs.length - 1
      : -1;
    if (to < 0 || tabs.length === 0) return;
    e.preventDefault();
    onChange(tabs[to].key);
    list.current?.querySelectorAll<HTMLElement>('[role=tab]')[to]?.focus();
  }
  return (
    <div ref={list} role="tablist" className="flex flex-wrap gap-1" onKeyDown={onKeyDown}>
      {tabs.map((tab) => {
        const selected = tab.key === value;
        return (
          <button
            key={tab.key}
            type="button"
            role="tab"
            aria-selected={selected}
            tabIndex={selected ? 0 : -1}
            onClick={() => onChange(tab.key)}
            className={`rounded-lg px-3 py-1.5 text-sm font-medium focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-blue-600 ${
              selected ? 'bg-brand text-white' : 'text-slate-600 hover:bg-slate-100'
            }`}
          >
            {tab.label}
            {typeof tab.count === 'number' && ` ${tab.count}`}
          </button>
        );
      })}
    </div>
  );
}

export function ToggleRow({
  label,
  description,
  checked,
  onChange,
  disabled,
}: {
  label: string;
  description?: string;
  checked: boolean;
  onChange: (on: boolean) => void;
  disabled?: boolean;
}) {
  const id = useId();
  return (
    <div className="flex items-center justify-between gap-4 rounded-lg border border-slate-200 p-3">
      <div>
        <div id={id} className="text-sm font-medium text-slate-800">
          {label}
        </div>
        {description && <div className="text-xs text-slate-500">{description}</div>}
      </div>
      <button
        type="button"
        role="switch"
        aria-checked={checked}
        aria-labelledby={id}
        disabled={disabled}
        onClick={() => onChange(!checked)}
        className={`relative h-6 w-11 shrink-0 rounded-full transition focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-blue-600 disabled:opacity-50 ${
          checked ? 'bg-brand' : 'bg-slate-300'
        }`}
      >
        <span
          aria-hidden
          className={`absolute top-0.5 h-5 w-5 rounded-full bg-white shadow transition ${checked ? 'left-[22px]' : 'left-0.5'}`}
        />
      </button>
    </div>
  );
}

export function CheckBox({
  label,
  checked,
  onChange,
  disabled = false,
}: {
  label: ReactNode;
  checked: boolean;
  onChange: (on: boolean) => void;
  disabled?: boolean;
}) {
  return (
    <label className={`flex items-start gap-2 text-sm text-slate-700 ${disabled ? '' : 'cursor-pointer'}`}>
      <input
        type="checkbox"
        className="mt-0.5 h-4 w-4 rounded border-slate-300 focus-visible:outline focus-visible:outline-2 focus-visible:outline-blue-600"
        checked={checked}
        disabled={disabled}
        onChange={(e) => onChange(e.target.checked)}
      />
      <span>{label}</span>
    </label>
  );
}
