// The colour classes of each tone (text, badge, dot), written out whole so
// that the style sheet's build finds them; the tones themselves are named
// with the labels.
import type { Tone } from '../lib/labels';

// Whole class names, so the stylesheet build finds them in the source.
export const TONE_TEXT: Record<Tone, string> = {
  slate: 'text-slate-700',
  blue: 'text-blue-700',
  teal: 'text-teal-700',
  amber: 'text-amber-700',
  orange: 'text-orange-700',
  cyan: 'text-cyan-700',
  violet: 'text-violet-700',
  red: 'text-red-700',
  emerald: 'text-emerald-700',
};

export const TONE_BADGE: Record<Tone, string> = {
  slate: 'bg-slate-100 text-slate-700',
  blue: 'bg-blue-50 text-blue-700',
  teal: 'bg-teal-50 text-teal-700',
  amber: 'bg-amber-50 text-amber-700',
  orange: 'bg-orange-50 text-orange-700',
  cyan: 'bg-cyan-50 text-cyan-700',
  violet: 'bg-violet-50 text-violet-700',
  red: 'bg-red-50 text-red-700',
  emerald: 'bg-emerald-50 text-emerald-700',
};

export const TONE_DOT: Record<Tone, string> = {
  slate: 'bg-slate-400',
  blue: 'bg-blue-500',
  teal: 'bg-teal-500',
  amber: 'bg-amber-500',
  orange: 'bg-orange-500',
  cyan: 'bg-cyan-500',
  violet: 'bg-violet-500',
  red: 'bg-red-500',
  emerald: 'bg-emerald-500',
};
