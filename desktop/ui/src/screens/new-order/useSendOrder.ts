// Sending the cart (sendOrder.ts). Each item the practice took leaves the
// cart at once; after a refusal the rest stays, the stored draft keeps only
// that rest, and the order's `progress` says what of this collective order
// went out so far, until it is sent whole or the cart is given up.
import { draftsApi } from '../../api';
import { draftItemCount, type DraftPatient } from '../../lib/draft';
import type { OrderAction } from './orderAction';
import { NO_ITEMS, SEND_FAILED, sendCollectiveOrder, startBatch, withoutItem } from './sendOrder';
import type { KeptOrderState } from './useKeptOrder';

export function useSendOrder({
  kept,
  action,
  storeRest,
}: {
  kept: KeptOrderState;
  action: OrderAction;
  storeRest: (rest: readonly DraftPatient[]) => Promise<void>;
}) {
  const { partnerId, cart, note, draftId } = kept.order;
  const { change } = kept;

  async function send() {
    if (draftItemCount({ patienten: cart }) === 0) {
      action.setError(NO_ITEMS);
      return;
    }
    const batch = startBatch(kept.order.progress, cart);
    change((o) => ({ ...o, progress: batch }));
    let remaining = cart;
    let sent = 0;
    await action.run(
      async (write) => {
        try {
          await sendCollectiveOrder(partnerId, cart, note, batch, {
            noteSent: (text) => change((o) => ({ ...o, progress: o.progress && { ...o.progress, note: text } })),
            itemSent: (patient, item) => {
              remaining = withoutItem(remaining, patient.patientId, item.id);
              sent++;
              const went = { lastName: patient.lastName, firstName: patient.firstName, item };
              change((o) => ({ ...o, cart: remaining, progress: o.progress && { ...o.progress, sent: [...o.progress.sent, went] } }));
            },
          });
        } catch (e) {
          if (sent > 0) await storeRest(remaining);
          throw e;
        }
        if (draftId) await draftsApi.remove(draftId, write('entwurf')).catch(() => undefined);
        kept.finish('/anfragen');
      },
      SEND_FAILED,
      'send',
    );
  }

  return { send, progress: kept.order.progress };
}
