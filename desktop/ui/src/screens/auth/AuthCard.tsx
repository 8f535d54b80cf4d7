// The frame of the login and recovery screens: the program's name over one
// card, and the plain link buttons beneath a form.
import type { ReactNode } from 'react';

export function AuthCard({ children }: { children: ReactNode }) {
  return (
    <div className="flex min-h-full flex-col items-center justify-center gap-6 p-6">
      <div className="flex items-center gap-3">
        <div aria-hidden className="flex h-10 w-10 items-center justify-center rounded-xl bg-brand-logo text-lg font-bold text-white">
          V
        </div>
        <div className="text-xl font-semibold">
          Veltrano <span className="text-brand">Pflegedienst</span>
        </div>
      </div>
      <div className="w-full max-w-md rounded-2xl border border-slate-200 bg-white p-8 shadow-sm">{children}</div>
    </div>
  );
}

export function LinkButton({ onClick, children }: { onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="text-sm text-blue-700 underline-offset-2 hover:underline focus-visible:outline focus-visible:outline-2 focus-visible:outline-blue-600"
    >
      {children}
    </button>
  );
}
