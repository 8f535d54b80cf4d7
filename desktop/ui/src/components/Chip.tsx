// A small rounded label.
//
// Contract:
// - `color` (a "#rrggbb" text, as appointments carry) colours the text and,
//   at about 10 % opacity, the background; else `tone` picks a colour family.
// - With `onClick` it is a button; with `selected` a toggle (aria-pressed) for
//   filter rows. A `count` stands after the label.
// - With `onRemove` it carries a "✕" button named `removeLabel` (default
//   "Entfernen" plus the chip's text when that is plain text).
import type { ReactNode } from 'react';
import { X } from 'lucide-react';
import type { Tone } from '../lib/labels';
import { TONE_BADGE } from './tones';

export function Chip({
  children,
  tone,
  color,
  count,
  selected,
  disabled,
  title,
  onClick,
  onRemove,
  removeLabel,
}: {
  children: ReactNode;
  tone?: Tone;
  color?: string;
  count?: number;
  selected?: boolean;
  disabled?: boolean;
  title?: string;
  onClick?: () => void;
  onRemove?: () => void;
  removeLabel?: string;
}) {
  const colours = selected
    ? 'bg-brand text-white'
    : color
      ? ''
      : tone
        ? TONE_BADGE[tone]
        : 'bg-slate-100 text-slate-700';
  const style = color && !selected ? { color, backgroundColor: color + '1a' } : undefined;
  const body = (
    <>
      <span className="truncate">{children}</span>
      {count !== undefined && <span className="tabular-nums opacity-75">{count}</span>}
    </>
  );
  const shape = `inline-flex max-w-full items-center gap-1.5 rounded-full px-2.5 py-0.5 text-xs font-medium ${colours}`;
  const focus = 'focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-1 focus-visible:outline-blue-600';
  return (
    <span className={shape} style={style} title={title}>
      {onClick ? (
        <button
          type="button"
          aria-pressed={selected}
          disabled={disabled}
          onClick={onClick}
          className={`inline-flex min-w-0 items-center gap-1.5 rounded-full disabled:cursor-not-allowed disabled:opacity-50 ${focus}`}
        >
          {body}
        </button>
      ) : (
        body
      )}
      {onRemove && (
        <button
          type="button"
          aria-label={removeLabel ?? (typeof children === 'string' ? `${children} entfernen` : 'Entfernen')}
          onClick={onRemove}
          className={`-mr-1 rounded-full p-0.5 hover:bg-black/10 ${focus}`}
        >
          <X aria-hidden className="h-3 w-3" />
        </button>
      )}
    </span>
  );
}
