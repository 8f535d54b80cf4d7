// The wizard's steps as entries of the browser's history: each step shown is
// an entry (the first replaces the entry the wizard opened with), so Back and
// Forward move between the steps; a wizard opened without a step goes on at
// the step its kept order stands at. A step needs its practice; without one
// the wizard shows the first. The step shown is kept with the order.
import { useCallback, useEffect } from 'react';
import { navigate, replaceRoute } from '../../lib/router';
import { ORDER_STEPS, type OrderStep } from './orderItems';
import type { KeptOrderState } from './useKeptOrder';

// What the history entry of a wizard step holds.
interface StepState {
  entwurfId?: string;
  schritt?: OrderStep;
}

export function stepStateOf(state: unknown): StepState {
  const s = state && typeof state === 'object' ? (state as Record<string, unknown>) : {};
  return {
    entwurfId: typeof s.entwurfId === 'string' ? s.entwurfId : undefined,
    schritt: ORDER_STEPS.find((o) => o.key === s.schritt)?.key,
  };
}

export function useOrderSteps(location: unknown, kept: KeptOrderState) {
  const { entwurfId, schritt: wanted } = stepStateOf(location);
  const asked = wanted ?? kept.order.step;
  const step: OrderStep = asked === 'praxis' || kept.order.partnerId ? asked : 'praxis';

  const show = useCallback(
    (s: OrderStep, replace = false) => {
      (replace ? replaceRoute : navigate)('/anfragen/neu', { ...(entwurfId ? { entwurfId } : {}), schritt: s });
    },
    [entwurfId],
  );
  useEffect(() => {
    if (wanted === undefined) show(step, true);
  }, [wanted, step, show]);

  const { applied, change } = kept;
  const keptStep = kept.order.step;
  useEffect(() => {
    if (applied && keptStep !== step) change((o) => ({ ...o, step }));
  }, [applied, keptStep, step, change]);

  return { entwurfId, step, show };
}
