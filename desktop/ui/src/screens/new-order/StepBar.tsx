// The wizard's four steps in a row: done ones checked, the current one ringed.
import { Check } from 'lucide-react';
import { ORDER_STEPS, type OrderStep } from './orderItems';

export function StepBar({ step }: { step: OrderStep }) {
  const at = ORDER_STEPS.findIndex((s) => s.key === step);
  return (
    <ol aria-label="Schritte" className="flex flex-wrap items-center gap-2 text-sm">
      {ORDER_STEPS.map((s, i) => (
        <li key={s.key} aria-current={i === at ? 'step' : undefined} className="flex items-center gap-2">
          <span
            className={`flex h-6 w-6 items-center justify-center rounded-full text-xs font-semibold ${
              i < at ? 'bg-emerald-500 text-white' : i === at ? 'bg-white text-blue-700 ring-2 ring-blue-600' : 'bg-slate-200 text-slate-500'
            }`}
          >
            {i < at ? <Check aria-label="erledigt" className="h-3.5 w-3.5" /> : i + 1}
          </span>
          <span className={i <= at ? 'font-medium text-slate-800' : 'text-slate-400'}>{s.label}</span>
          {i < ORDER_STEPS.length - 1 && <span aria-hidden className="mx-1 h-px w-6 bg-slate-300" />}
        </li>
      ))}
    </ol>
  );
}
