// The cart: its patients with their items, the note for the whole collective
// order, taking the selected patients over, and dropping it once the user
// agreed. A cart belongs to its practice: choosing another one discards it
// ("Praxis ändern"), and so does "Abbrechen"; a draft it came from stays
// stored as it was.
import type { PatientListJson } from '../../api/types';
import { useConfirm } from '../../components';
import { draftItemCount, type DraftItem } from '../../lib/draft';
import { moveCard, takeOver, type OrderStep } from './orderItems';
import type { OrderAction } from './orderAction';
import { withoutItem } from './sendOrder';
import type { KeptOrderState } from './useKeptOrder';

export function useOrderCart({
  kept,
  action,
  show,
  selectedPatients,
}: {
  kept: KeptOrderState;
  action: OrderAction;
  show: (step: OrderStep, replace?: boolean) => void;
  selectedPatients: readonly PatientListJson[];
}) {
  const { cart, note, draftId } = kept.order;
  const { change } = kept;
  const { confirm, dialog: question } = useConfirm();

  // Asks before a cart with patients or a note is dropped; `why` says when.
  const dropAgreed = async (why: string) => {
    if (cart.length === 0 && !note.trim()) return true;
    const items = draftItemCount({ patienten: cart });
    return confirm({
      title: 'Warenkorb verwerfen?',
      message: `Der Warenkorb (${cart.length} Patient(en), ${items} Posten) ${why}` + (draftId ? ' Der gespeicherte Entwurf bleibt erhalten.' : ''),
      confirmLabel: 'Verwerfen',
      danger: true,
    });
  };

  async function changePartner() {
    if (cart.length > 0 || note.trim()) {
      if (!(await dropAgreed('gilt nur für diese Praxis und wird beim Wechsel verworfen.'))) return;
      // Whichever practice comes next starts afresh (see choosePartner).
      change((o) => ({ ...o, cart: [], note: '', draftId: null, chosen: '' }));
    }
    action.setError(null);
    show('praxis');
  }

  async function cancel() {
    if (await dropAgreed('wird verworfen.')) kept.finish('/anfragen');
  }

  function addPatients() {
    change((o) => ({ ...o, selected: new Set(o.cart.map((p) => p.patientId)) }));
    action.setError(null);
    show('patienten');
  }

  function takeOverSelected() {
    change((o) => ({ ...o, cart: takeOver(o.cart, selectedPatients) }));
    show('bearbeiten');
  }

  const cartOps = {
    removePatient: (patientId: string) => change((o) => ({ ...o, cart: o.cart.filter((p) => p.patientId !== patientId) })),
    addItems: (patientId: string, items: DraftItem[]) =>
      change((o) => ({ ...o, cart: o.cart.map((p) => (p.patientId === patientId ? { ...p, posten: [...p.posten, ...items] } : p)) })),
    removeItem: (patientId: string, itemId: string) => change((o) => ({ ...o, cart: withoutItem(o.cart, patientId, itemId) })),
    move: (from: number, to: number) => change((o) => ({ ...o, cart: moveCard(o.cart, from, to) })),
  };

  return {
    cart,
    cartOps,
    note,
    setNote: (text: string) => change((o) => ({ ...o, note: text })),
    takeOverSelected,
    addPatients,
    changePartner,
    cancel,
    question,
  };
}
