// The wizard's actions (saving a draft, sending, repeating a patient's last
// order, starring a favourite) go through one `useAction`, keyed by what
// runs: one error stands beside them, whichever failed last, and `running`
// names those under way.
import type { Action } from '../../hooks/useAction';

export type OrderWork = 'save' | 'send' | 'repeat' | 'favorite';

export type OrderAction = Action<OrderWork>;
