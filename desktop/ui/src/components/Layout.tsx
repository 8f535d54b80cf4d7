// The building blocks every screen lays out with: the page header, cards,
// figure tiles, the empty, loading and error states and what a loaded list
// shows of them, placeholders while data comes, and a section that folds open.
import { createContext, useContext, useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { AlertTriangle } from 'lucide-react';
import type { Tone } from '../lib/labels';
import { Button } from './Button';
import { TONE_TEXT } from './tones';

export function PageHeader({ title, subtitle, action }: { title: ReactNode; subtitle?: string; action?: ReactNode }) {
  return (
    // A title with a long word (a name) wraps inside the page instead of
    // pushing the action and the page past the right edge.
    <header className="mb-6 flex items-start justify-between gap-4">
      <div className="min-w-0">
        <h1 className="break-words text-2xl font-semibold text-slate-900">{title}</h1>
        {subtitle && <p className="mt-1 text-sm text-slate-500">{subtitle}</p>}
      </div>
      {action && <div className="shrink-0">{action}</div>}
    </header>
  );
}

export function Card({
  title,
  subtitle,
  actions,
  children,
  className = '',
}: {
  title?: ReactNode;
  subtitle?: string;
  actions?: ReactNode;
  children?: ReactNode;
  className?: string;
}) {
  // A titled card is a region named by its title, so it can be found by it.
  const titleId = useId();
  return (
    <section className={`rounded-xl border border-slate-200 bg-white shadow-sm ${className}`} aria-labelledby={title ? titleId : undefined}>
      {(title || actions) && (
        <div className="flex items-start justify-between gap-4 border-b border-slate-100 px-5 py-3">
          <div>
            {title && (
              <h2 id={titleId} className="text-sm font-semibold text-slate-900">
                {title}
              </h2>
            )}
            {subtitle && <p className="text-xs text-slate-500">{subtitle}</p>}
          </div>
          {actions}
        </div>
      )}
      <div className="p-5">{children}</div>
    </section>
  );
}

export function StatTile({
  label,
  value,
  tone = 'slate',
  hint,
  size = 'medium',
  icon,
}: {
  label: string;
  value: ReactNode;
  tone?: Tone;
  hint?: string;
  size?: 'hero' | 'medium' | 'small';
  icon?: ReactNode;
}) {
  const valueSize = size === 'hero' ? 'text-4xl' : size === 'small' ? 'text-lg' : 'text-2xl';
  return (
    <div className="flex items-start justify-between rounded-xl border border-slate-200 bg-white p-4">
      <div>
        <div className={`${valueSize} font-semibold ${TONE_TEXT[tone]}`}>{value}</div>
        <div className="text-sm text-slate-600">{label}</div>
        {hint && <div className="text-xs text-slate-400">{hint}</div>}
      </div>
      {icon && <div className={TONE_TEXT[tone]}>{icon}</div>}
    </div>
  );
}

// Whether the list around an empty state failed its last load (`Loaded`).
const LoadFailed = createContext(false);

// Says that a list is empty; nothing inside a list whose last load failed,
// whose emptiness is then not known.
export function EmptyState({ title, hint, icon }: { title: string; hint?: string; icon?: ReactNode }) {
  if (useContext(LoadFailed)) return null;
  return (
    <div className="flex flex-col items-center justify-center gap-2 rounded-xl border border-dashed border-slate-200 p-10 text-center">
      {icon && <div className="text-slate-400">{icon}</div>}
      <div className="font-medium text-slate-700">{title}</div>
      {hint && <div className="text-sm text-slate-500">{hint}</div>}
    </div>
  );
}

// The one line a dialog's or card's list shows when it is empty; quiet as
// `EmptyState` is.
export function EmptyText({ children, className = 'text-sm text-slate-500' }: { children: ReactNode; className?: string }) {
  if (useContext(LoadFailed)) return null;
  return <p className={className}>{children}</p>;
}

export function LoadingText({ label = 'Wird geladen…' }: { label?: string }) {
  return <p className="py-8 text-center text-sm text-slate-400">{label}</p>;
}

export const RETRY_LABEL = 'Erneut versuchen';

// A failure's text; one of several lines shows them as lines. A list that
// could not be loaded offers to load it again (`onRetry`).
export function ErrorBox({ message, onRetry }: { message: string; onRetry?: () => void }) {
  return (
    <div role="alert" className="flex items-start gap-2 rounded-lg border border-red-300 bg-red-50 px-3 py-2 text-sm text-red-800">
      <AlertTriangle aria-hidden className="mt-0.5 h-4 w-4 shrink-0" />
      <span className="min-w-0 flex-1 whitespace-pre-line">{message}</span>
      {onRetry && (
        <Button variant="secondary" className="!px-3 !py-1" onClick={onRetry}>
          {RETRY_LABEL}
        </Button>
      )}
    </div>
  );
}

// What a loaded list (a `useResource`) is to `Loaded`.
export interface Loadable {
  data: unknown;
  error: string | null;
  reload(): unknown;
}

// Data a screen or dialog loads from the server, shown one way everywhere:
// - until the first answer, the loading line;
// - a failed load says that it failed and nothing else: its text, and
//   "Erneut versuchen", which loads again. With nothing loaded before, that
//   is all: no empty list, no figures counted from nothing;
// - a load that fails after a good one, as `later` says: `above` (the
//   default) keeps what was loaded below the failure, but no empty state in
//   it speaks, as whether the list is empty now is not known; `instead`
//   shows the failure alone (what was loaded answered another question: a
//   search before the one that failed); `unsaid` keeps what was loaded
//   without a word (a list polled every few seconds);
// - the first good answer ends the failure.
// `children` is a function where it reads the data, drawn only once there is some.
export function Loaded({
  of,
  later = 'above',
  className,
  children,
}: {
  of: Loadable;
  later?: 'above' | 'instead' | 'unsaid';
  // Around the failure's box, to place it.
  className?: string;
  children: ReactNode | (() => ReactNode);
}) {
  const loaded = of.data !== undefined;
  if (!loaded && of.error === null) return <LoadingText />;
  const failed = of.error !== null && !(loaded && later === 'unsaid');
  const failure = failed && (
    <div className={className}>
      <ErrorBox message={of.error!} onRetry={() => void of.reload()} />
    </div>
  );
  if (!loaded || (failed && later === 'instead')) return failure || null;
  return (
    <>
      {failure}
      <LoadFailed.Provider value={failed}>{typeof children === 'function' ? children() : children}</LoadFailed.Provider>
    </>
  );
}

export function Skeleton({ className = 'h-4 w-full' }: { className?: string }) {
  return (
    <div aria-hidden className={`relative overflow-hidden rounded bg-slate-200 ${className}`}>
      <div className="absolute inset-0 -translate-x-full animate-shimmer bg-gradient-to-r from-transparent via-white/60 to-transparent" />
    </div>
  );
}

// Clipped with `overflow: clip`, not `hidden`: a hidden-overflow box can be
// scrolled, so focusing or scrolling to an element inside a panel that is
// still opening shifts its content, which then slides back under the pointer
// as the panel grows.
export function Collapse({ open, children }: { open: boolean; children: ReactNode }) {
  const inner = useRef<HTMLDivElement>(null);
  const [height, setHeight] = useState<number | 'auto'>(open ? 'auto' : 0);
  useEffect(() => {
    const full = inner.current?.scrollHeight ?? 0;
    if (open) {
      setHeight(full);
      const done = setTimeout(() => setHeight('auto'), 300);
      return () => clearTimeout(done);
    }
    setHeight(full);
    const frame = requestAnimationFrame(() => setHeight(0));
    return () => cancelAnimationFrame(frame);
  }, [open]);
  return (
    <div
      style={{ height, overflow: 'clip', transition: 'height 300ms ease' }}
      aria-hidden={!open}
      {...(!open ? { inert: '' } : {})}
    >
      <div ref={inner}>{children}</div>
    </div>
  );
}
