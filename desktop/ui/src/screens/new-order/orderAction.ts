// The wizard's actions (saving a draft, sending, repeating a patient's last
// order, starring a favourite) go through one `useAction`, keyed by what
// runs: one error stands beside them, whichever failed last, and `running`
// names those under way.
import type { Action } from '../../hooks/useAction';

export type OrderWork = 'save' | 'send' | 'repeat' | 'favorite';

// What each says aloud when done; taking over the last order shows itself
// in the cart.
export const ORDER_DONE: Record<OrderWork, string | null> = {
  save: 'Entwurf gespeichert.',
  send: 'Sammelanfrage gesendet.',
  repeat: null,
  favorite: 'Favorit gespeichert.',
};

export type OrderAction = Action<OrderWork>;
