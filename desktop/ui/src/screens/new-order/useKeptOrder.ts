// The order under way, kept for the login session through useKeptState, one
// per draft opened and one for a new order: leaving the wizard and coming
// back finds it at its step, until it is sent, saved as a draft, discarded
// or the user logs out. Nothing is kept until the wizard's opening is
// applied (a draft's cart, the one practice chosen), so that a wizard left
// while it loads opens afresh; once finished, nothing is kept again.
import { useCallback, useRef } from 'react';
import { useKeptState } from '../../hooks/useKeptState';
import type { DraftPatient } from '../../lib/draft';
import { navigate } from '../../lib/router';
import type { OrderStep } from './orderItems';
import type { BatchProgress } from './sendOrder';

export interface KeptOrder {
  step: OrderStep;
  partnerId: string;
  // The practice whose patients the selection is of.
  chosen: string;
  selected: ReadonlySet<string>;
  cart: DraftPatient[];
  note: string;
  draftId: string | null;
  // What the attempts at sending this cart have sent so far.
  progress: BatchProgress | null;
}

export const NEW_ORDER: KeptOrder = {
  step: 'praxis',
  partnerId: '',
  chosen: '',
  selected: new Set(),
  cart: [],
  note: '',
  draftId: null,
  progress: null,
};

// A practice chosen alone is no typed work; patients, items, a note and an
// order sent part-way are, and closing the window asks before it drops them.
const holdsTypedWork = (o: KeptOrder | null) =>
  o !== null && (o.selected.size > 0 || o.cart.length > 0 || o.note.trim() !== '' || o.progress !== null);

export function useKeptOrder(entwurfId: string | undefined) {
  const [kept, keep, drop] = useKeptState<KeptOrder | null>(`neueBestellung:${entwurfId ?? 'neu'}`, null, holdsTypedWork);
  const finished = useRef(false);
  // Changes the order (a new one, before the opening was applied).
  const change = useCallback(
    (next: (order: KeptOrder) => KeptOrder) => {
      if (!finished.current) keep((was) => next(was ?? NEW_ORDER));
    },
    [keep],
  );
  // Sent, saved or given up: the order is dropped and the wizard left.
  const finish = useCallback(
    (to: string) => {
      finished.current = true;
      drop();
      navigate(to);
    },
    [drop],
  );
  const isFinished = useCallback(() => finished.current, []);
  return { order: kept ?? NEW_ORDER, applied: kept !== null, change, finish, isFinished };
}

export type KeptOrderState = ReturnType<typeof useKeptOrder>;
