import type { ReactNode } from 'react';
import { labelOf, REQUEST_STATUS_LABELS, REQUEST_STATUS_TONES, type Tone } from '../lib/labels';
import { TONE_BADGE, TONE_DOT } from './tones';

export function Badge({ tone, children }: { tone?: Tone; children: ReactNode }) {
  const colours = tone ? TONE_BADGE[tone] : 'bg-white text-slate-700 border border-slate-200';
  const dot = tone ? TONE_DOT[tone] : 'bg-slate-300';
  return (
    <span className={`inline-flex items-center gap-1.5 rounded-full px-2.5 py-0.5 text-xs font-medium ${colours}`}>
      <span aria-hidden className={`h-1.5 w-1.5 rounded-full ${dot}`} />
      {children}
    </span>
  );
}

export function StatusBadge({ status }: { status: string }) {
  return <Badge tone={REQUEST_STATUS_TONES[status] ?? 'slate'}>{labelOf(REQUEST_STATUS_LABELS, status)}</Badge>;
}
