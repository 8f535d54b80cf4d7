import type { ReactNode } from 'react';
import { ChevronLeft } from 'lucide-react';

export const SETUP_STEPS = ['willkommen', 'praxis', 'recovery', 'team', 'benachrichtigungen', 'datenschutz', 'fertig'] as const;
export type SetupStep = (typeof SETUP_STEPS)[number];

export function SetupStepFrame({
  index,
  onBack,
  onSkip,
  children,
}: {
  index: number;
  onBack?: () => void;
  onSkip?: () => void;
  children: ReactNode;
}) {
  const percent = Math.round((index / (SETUP_STEPS.length - 1)) * 100);
  return (
    <div className="flex min-h-full items-center justify-center p-6">
      <div className="w-full max-w-xl">
        <div className="mb-4 flex items-center gap-3">
          <button
            type="button"
            aria-label="Zurück"
            disabled={!onBack}
            onClick={onBack}
            className="rounded-lg p-1.5 text-slate-600 hover:bg-slate-100 focus-visible:outline focus-visible:outline-2 focus-visible:outline-blue-600 disabled:opacity-30"
          >
            <ChevronLeft aria-hidden className="h-5 w-5" />
          </button>
          <div className="h-1.5 flex-1 overflow-hidden rounded-full bg-slate-200" role="progressbar" aria-valuenow={percent} aria-valuemin={0} aria-valuemax={100}>
            <div className="h-full rounded-full bg-brand transition-all" style={{ width: `${percent}%` }} />
          </div>
          <span className="text-xs tabular-nums text-slate-500">
            {index + 1} / {SETUP_STEPS.length}
          </span>
          {onSkip && (
            <button
              type="button"
              onClick={onSkip}
              className="text-sm text-slate-500 hover:text-slate-800 focus-visible:outline focus-visible:outline-2 focus-visible:outline-blue-600"
            >
              Überspringen
            </button>
          )}
        </div>
        <div key={index} className="animate-stepin rounded-2xl border border-slate-200 bg-white p-8 shadow-sm">
          {children}
        </div>
      </div>
    </div>
  );
}
