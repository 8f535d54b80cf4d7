// The frame around each step of the set-up: "Zurück", the progress, the step's
// number and, where a step may be left out, "Überspringen".
import type { ReactNode } from 'react';
import { ChevronLeft } from 'lucide-react';
import { progressPercent, SETUP_STEPS, type SetupStep } from './setupRules';

export function SetupStepFrame({
  step,
  onBack,
  onSkip,
  children,
}: {
  step: SetupStep;
  onBack?: () => void;
  onSkip?: () => void;
  children: ReactNode;
}) {
  const index = SETUP_STEPS.indexOf(step);
  const percent = progressPercent(step);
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
            <div className="h-full rounded-full bg-brand-logo transition-all" style={{ width: `${percent}%` }} />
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
