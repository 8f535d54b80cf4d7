// Forms check their own fields and say what is wrong in German, next to the
// field; the browser's own checks and bubbles are off (noValidate).
//
// Contract:
// - A field inside a `Form` takes part through `useFieldCheck`: a required
//   field that is blank after trimming gets `REQUIRED_TEXT` (or the text
//   `required` gives, which names the field), then its own `check` (value →
//   German text or null) runs.
// - On submit every field is checked; when one fails, each failing field shows
//   its text, the first of them (in page order) takes the focus, and
//   `onSubmit` is not called. Otherwise `onSubmit` runs.
// - A part that adds or sends with a plain button rather than a <form> (one
//   inside another form, or one whose Enter must not send) gathers its fields
//   with `useFieldChecks` and `CheckedFields`, and runs them with `passes()`
//   before it acts, the same way.
// - Enter in a one-line field of a `Form` whose submit button is off, or of
//   `CheckedFields` with `onEnter`, checks every field the same way: the
//   field that keeps the action off says so and takes the focus. In
//   `CheckedFields` the action (`onEnter`) runs when all pass.
// - `useMissingHint(text, where)`: while a main button is off for a missing
//   or wrong entry, `hint` shows that entry's text (first in the row of
//   buttons, it stands at the row's left; else below it) and `describedBy`
//   ties it to the button; `lead()` takes the focus to the
//   entry (the first control inside `where`) and tells whether it did, for
//   an entry that is no checked field (a choice of buttons, boxes).
// - A field's text goes away as soon as its value changes; a field may also
//   check itself on leaving (`checkNow`), as the date fields do, inside or
//   outside a form. Otherwise a field outside both checks nothing.
import {
  createContext,
  useContext,
  useEffect,
  useId,
  useRef,
  useState,
  type FormHTMLAttributes,
  type HTMLAttributes,
  type KeyboardEvent,
  type ReactNode,
  type RefObject,
} from 'react';

export const REQUIRED_TEXT = 'Bitte füllen Sie dieses Feld aus.';

interface FieldCheck {
  id: string;
  run(): string | null;
  show(text: string | null): void;
}

interface FieldChecks {
  add(check: FieldCheck): () => void;
  // Checks every field, shows each failing field's text and focuses the first
  // of them (in page order); true when none failed.
  passes(): boolean;
}

const FormContext = createContext<FieldChecks | null>(null);

function pageOrder(a: FieldCheck, b: FieldCheck): number {
  const x = document.getElementById(a.id);
  const y = document.getElementById(b.id);
  if (!x || !y) return 0;
  return x.compareDocumentPosition(y) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1;
}

export function useFieldChecks(): FieldChecks {
  const [checks] = useState(() => {
    const all = new Set<FieldCheck>();
    return {
      add(check: FieldCheck) {
        all.add(check);
        return () => void all.delete(check);
      },
      passes() {
        let first: FieldCheck | null = null;
        for (const check of [...all].sort(pageOrder)) {
          const text = check.run();
          check.show(text);
          if (text && !first) first = check;
        }
        if (first) document.getElementById(first.id)?.focus();
        return !first;
      },
    };
  });
  return checks;
}

const CONTROLS = 'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled])';

const NOT_ONE_LINE = new Set(['button', 'checkbox', 'file', 'image', 'radio', 'reset', 'submit']);

// Enter pressed in a one-line text field, not taken by anything inside first
// (a picker that chose with it) and not finishing a composed character.
function isEnterInField(e: KeyboardEvent<HTMLElement>): boolean {
  const target = e.target;
  return (
    e.key === 'Enter' &&
    !e.defaultPrevented &&
    !e.nativeEvent.isComposing &&
    !e.shiftKey &&
    !e.ctrlKey &&
    !e.altKey &&
    !e.metaKey &&
    target instanceof HTMLInputElement &&
    !NOT_ONE_LINE.has(target.type)
  );
}

// A block of fields checked together by `checks.passes()`, without a <form>.
export function CheckedFields({
  checks,
  onEnter,
  onKeyDown,
  ...rest
}: { checks: FieldChecks; onEnter?: () => void } & HTMLAttributes<HTMLDivElement>) {
  return (
    <FormContext.Provider value={checks}>
      <div
        onKeyDown={(e) => {
          onKeyDown?.(e);
          if (!onEnter || !isEnterInField(e)) return;
          e.preventDefault();
          if (checks.passes()) onEnter();
        }}
        {...rest}
      />
    </FormContext.Provider>
  );
}

export function Form({
  onSubmit,
  children,
  ...rest
}: { onSubmit: () => void; children: ReactNode } & Omit<FormHTMLAttributes<HTMLFormElement>, 'onSubmit' | 'noValidate'>) {
  const checks = useFieldChecks();
  return (
    <FormContext.Provider value={checks}>
      <form
        noValidate
        onSubmit={(e) => {
          e.preventDefault();
          e.stopPropagation();
          if (checks.passes()) onSubmit();
        }}
        onKeyDown={(e) => {
          // The browser sends nothing with Enter while the submit button is
          // off; the field that keeps it off is named and focused instead.
          const submit = e.currentTarget.querySelector<HTMLButtonElement>('button[type="submit"]');
          if (!submit?.disabled || !isEnterInField(e)) return;
          e.preventDefault();
          checks.passes();
        }}
        {...rest}
      >
        {children}
      </form>
    </FormContext.Provider>
  );
}

export interface FieldCheckOptions {
  value: string;
  // A text names the field in what a blank one shows ("Bitte geben Sie das
  // Ende ein.").
  required?: boolean | string;
  check?: (value: string) => string | null;
  // A text from outside the form (for example the server's answer for this field).
  error?: string | null;
}

// What a field needs to take part: its id, the text to show, and the
// attributes that tie the text to the input for assistive technology.
export function useFieldCheck({ value, required, check, error }: FieldCheckOptions) {
  const id = useId();
  const form = useContext(FormContext);
  const [shown, setShown] = useState<string | null>(null);
  const latest = useRef({ value, required, check });
  latest.current = { value, required, check };

  const run = () => {
    const { value: v, required: r, check: c } = latest.current;
    if (r && v.trim() === '') return typeof r === 'string' ? r : REQUIRED_TEXT;
    return c ? c(v) : null;
  };

  useEffect(() => {
    if (!form) return;
    const remove = form.add({ id, run, show: setShown });
    return remove;
    // `run` reads the newest props through `latest`.
  }, [form, id]);

  const previous = useRef(value);
  useEffect(() => {
    if (previous.current !== value) setShown(null);
    previous.current = value;
  }, [value]);

  const text = error || shown;
  const errorId = `${id}-fehler`;
  return {
    id,
    text,
    checkNow: () => setShown(run()),
    inputProps: {
      id,
      'aria-invalid': text ? true : undefined,
      'aria-describedby': text ? errorId : undefined,
      'aria-required': !!required || undefined,
    },
    errorId,
  };
}

export function FieldError({ id, text }: { id: string; text: string | null | undefined }) {
  if (!text) return null;
  return (
    <p id={id} className="text-xs font-medium text-red-700">
      {text}
    </p>
  );
}

// Why a main button is off (see the contract at the top).
export function useMissingHint(missing: string | null | undefined, where?: RefObject<HTMLElement>) {
  const id = useId();
  return {
    off: !!missing,
    describedBy: missing ? id : undefined,
    lead(): boolean {
      if (!missing) return false;
      const area = where?.current;
      (area?.querySelector<HTMLElement>(CONTROLS) ?? area)?.focus();
      return true;
    },
    hint: missing ? (
      <p id={id} className="mr-auto self-center text-sm text-slate-600">
        {missing}
      </p>
    ) : null,
  };
}
