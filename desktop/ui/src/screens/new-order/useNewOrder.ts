// The order wizard's state and data, put together from one hook per concern:
// the order kept for the login session (useKeptOrder), its steps as entries
// of the browser's history (useOrderSteps), the opening with its practices
// and drafts (useOrderDrafts), the practice's patients to pick
// (useOrderPatients), the cart (useOrderCart) and sending it (useSendOrder).
// Their actions go through one useAction (orderAction.ts).
import { useAction } from '../../hooks/useAction';
import { ORDER_DONE, type OrderWork } from './orderAction';
import type { OrderStep } from './orderItems';
import { useKeptOrder } from './useKeptOrder';
import { useOrderCart } from './useOrderCart';
import { useOrderDrafts } from './useOrderDrafts';
import { useOrderPatients } from './useOrderPatients';
import { stepStateOf, useOrderSteps } from './useOrderSteps';
import { useSendOrder } from './useSendOrder';

export function useNewOrder(location: unknown) {
  const kept = useKeptOrder(stepStateOf(location).entwurfId);
  const { entwurfId, step, show } = useOrderSteps(location, kept);
  const action = useAction<OrderWork>((work) => ORDER_DONE[work!]);
  const patients = useOrderPatients({ kept, action, show });
  const drafts = useOrderDrafts({ entwurfId, kept, action, show, choosePartner: patients.choosePartner });
  const cart = useOrderCart({ kept, action, show, selectedPatients: patients.selectedPatients });
  const sending = useSendOrder({ kept, action, storeRest: drafts.storeRest });

  return {
    opening: drafts.opening,
    step,
    setStep: (s: OrderStep) => {
      action.setError(null);
      show(s);
    },
    partners: drafts.partners,
    partner: drafts.partner,
    partnerId: kept.order.partnerId,
    acceptanceNotes: drafts.acceptanceNotes,
    selected: kept.order.selected,
    ...patients,
    ...cart,
    error: action.error,
    busy: action.running,
    saveDraft: drafts.saveDraft,
    send: sending.send,
    progress: sending.progress,
  };
}

export type NewOrder = ReturnType<typeof useNewOrder>;
