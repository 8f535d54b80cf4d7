// The practice an order goes to and the patients picked from its list: the
// selection (a locked patient opens the lock dialog instead), the star of a
// favourite, and a patient's last order taken into the cart again. Another
// practice starts its own selection and a new collective order.
import { useCallback, useState } from 'react';
import { patientHistoryApi, patientsApi } from '../../api';
import type { PatientListJson } from '../../api/types';
import { useResource } from '../../hooks/useResource';
import { isInsuranceLocked } from '../../lib/requestRules';
import { cartPatientOf, itemFromRequest, lastOrderOf, type OrderStep } from './orderItems';
import type { OrderAction } from './orderAction';
import type { KeptOrderState } from './useKeptOrder';

export const PATIENTS_FAILED = 'Patienten konnten nicht geladen werden.';
export const FAVORITE_FAILED = 'Favorit konnte nicht gespeichert werden.';
export const NO_EARLIER_ORDER = 'Keine frühere Bestellung für diesen Patienten gefunden.';
export const REPEAT_FAILED = 'Letzte Bestellung konnte nicht geladen werden.';

export function useOrderPatients({
  kept,
  action,
  show,
}: {
  kept: KeptOrderState;
  action: OrderAction;
  show: (step: OrderStep, replace?: boolean) => void;
}) {
  const { partnerId, selected } = kept.order;
  const { change } = kept;
  const { setError } = action;
  const patients = useResource<PatientListJson[]>(() => patientsApi.listAll(partnerId), [partnerId], {
    enabled: partnerId !== '',
    fallback: PATIENTS_FAILED,
    fixedError: true,
  });
  const [locked, setLocked] = useState<PatientListJson | null>(null);

  const choosePartner = useCallback(
    (id: string, replace = false) => {
      change((o) => (o.chosen === id ? { ...o, partnerId: id } : { ...o, partnerId: id, chosen: id, selected: new Set(), progress: null }));
      setError(null);
      show('patienten', replace);
    },
    [change, setError, show],
  );

  function togglePatient(p: PatientListJson) {
    if (selected.has(p.id)) {
      change((o) => ({ ...o, selected: new Set([...o.selected].filter((id) => id !== p.id)) }));
    } else if (isInsuranceLocked(p)) {
      setLocked(p);
    } else {
      change((o) => ({ ...o, selected: new Set([...o.selected, p.id]) }));
    }
  }

  const toggleFavorite = (p: PatientListJson) =>
    action.run(
      async (write) => {
        await patientsApi.setFavorite(p.id, !p.is_favorite, write());
        patients.setData((list) => list?.map((x) => (x.id === p.id ? { ...x, is_favorite: !p.is_favorite } : x)));
      },
      FAVORITE_FAILED,
      'favorite',
    );

  async function repeatLastOrder(p: PatientListJson) {
    if (isInsuranceLocked(p)) {
      setLocked(p);
      return;
    }
    await action.run(
      async () => {
        const last = lastOrderOf(await patientHistoryApi.get(p.first_name, p.last_name, p.dob));
        if (last.length === 0) {
          setError(NO_EARLIER_ORDER);
          return;
        }
        change((o) => ({
          ...o,
          cart: [...o.cart.filter((x) => x.patientId !== p.id), { ...cartPatientOf(p), posten: last.map(itemFromRequest) }],
          selected: new Set([...o.selected, p.id]),
        }));
        show('bearbeiten');
      },
      REPEAT_FAILED,
      'repeat',
    );
  }

  return {
    choosePartner,
    patients,
    selectedPatients: (patients.data ?? []).filter((p) => selected.has(p.id)),
    togglePatient,
    toggleFavorite,
    repeatLastOrder,
    locked,
    closeLock: () => setLocked(null),
  };
}
