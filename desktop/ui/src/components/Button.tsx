// The page's one button, in the few variants its screens need; it is a plain
// button unless a form asks for a submit. A button among others of its kind
// (one per card or row) says in its name what it acts on (`of`): the visible
// words, then the record, "Bearbeiten: Muster, Erika".
import { Children, type ButtonHTMLAttributes, type ReactNode } from 'react';
import { actionOn } from '../lib/textParts';

// A colour passed in `className` does not reliably beat the variant's (the
// style sheet's order decides), so each colour a button needs is a variant.
export type ButtonVariant = 'primary' | 'secondary' | 'ghost' | 'danger' | 'secondaryDanger';

const VARIANTS: Record<ButtonVariant, string> = {
  primary: 'bg-brand text-white hover:bg-blue-600',
  secondary: 'bg-white text-slate-800 border border-slate-300 hover:bg-slate-50',
  ghost: 'bg-transparent text-slate-700 hover:bg-slate-100',
  danger: 'bg-red-600 text-white hover:bg-red-700',
  // Outlined like secondary, with red text: a refusal or removal beside other choices.
  secondaryDanger: 'bg-white text-red-700 border border-slate-300 hover:bg-red-50',
};

// The words a button shows, without its icons.
function shownText(children: ReactNode): string {
  return Children.toArray(children)
    .filter((child) => typeof child === 'string' || typeof child === 'number')
    .join('')
    .trim();
}

export function Button({
  variant = 'primary',
  className = '',
  type = 'button',
  of,
  ...rest
}: ButtonHTMLAttributes<HTMLButtonElement> & { variant?: ButtonVariant; of?: string }) {
  return (
    <button
      type={type}
      aria-label={of === undefined ? undefined : actionOn(shownText(rest.children), of)}
      className={`inline-flex items-center justify-center gap-2 rounded-lg px-4 py-2 text-sm font-medium transition focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-blue-600 disabled:cursor-not-allowed disabled:opacity-50 ${VARIANTS[variant]} ${className}`}
      {...rest}
    />
  );
}
