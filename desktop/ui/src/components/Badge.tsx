// Small rounded labels with a coloured dot: a tone and its text, a request's
// status as every screen shows it, and the same badge as markup for rows
// written in one go.
import type { ReactNode } from 'react';
import { labelOf, REQUEST_STATUS_LABELS, REQUEST_STATUS_TONES, toneOf, type Tone } from '../lib/labels';
import { escapeHtml } from '../lib/html';
import { TONE_BADGE, TONE_DOT } from './tones';

const BADGE = 'inline-flex items-center gap-1.5 rounded-full px-2.5 py-0.5 text-xs font-medium';
const DOT = 'h-1.5 w-1.5 rounded-full';

export function Badge({ tone, children }: { tone?: Tone; children: ReactNode }) {
  const colours = tone ? TONE_BADGE[tone] : 'bg-white text-slate-700 border border-slate-200';
  const dot = tone ? TONE_DOT[tone] : 'bg-slate-300';
  return (
    <span className={`${BADGE} ${colours}`}>
      <span aria-hidden className={`${DOT} ${dot}`} />
      {children}
    </span>
  );
}

// The same badge as markup, for long lists that write their rows in one go.
export function badgeHtml(tone: Tone, text: string): string {
  return `<span class="${BADGE} ${TONE_BADGE[tone]}"><span aria-hidden="true" class="${DOT} ${TONE_DOT[tone]}"></span>${escapeHtml(text)}</span>`;
}

export function StatusBadge({ status }: { status: string }) {
  return <Badge tone={toneOf(REQUEST_STATUS_TONES, status)}>{labelOf(REQUEST_STATUS_LABELS, status)}</Badge>;
}
