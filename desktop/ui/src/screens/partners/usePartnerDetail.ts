// One partner's page: the partner (from the partner list), its shared
// patients, whether the user is an administrator, and the staff list for the
// assignment choice. The star of a patient changes the loaded list in place.
import { useState } from 'react';
import { authApi, partnerList, partnersApi, patientsApi, type Write } from '../../api';
import type { UserEntry } from '../../api/types';
import { useAction } from '../../hooks/useAction';
import { useIsAdmin } from '../../hooks/useIsAdmin';
import { useResource } from '../../hooks/useResource';
import type { PatientFilter } from './partnerRules';

export function usePartnerDetail(id: string) {
  const data = useResource(
    async () => {
      const [partners, patients] = await Promise.all([partnerList.all(), patientsApi.listAll(id)]);
      return { partner: partners.find((p) => p.id === id) ?? null, patients };
    },
    [id],
    { fixedError: true },
  );
  const isAdmin = useIsAdmin();
  const users = useResource(() => authApi.listUsers().catch((): UserEntry[] => []), []);
  const [filter, setFilter] = useState<PatientFilter>('alle');
  const [search, setSearch] = useState('');
  const favorite = useAction('Favorit gespeichert.');

  const toggleFavorite = (patientId: string, was: boolean) =>
    favorite.run(async (write) => {
      const saved = await patientsApi.setFavorite(patientId, !was, write());
      data.setData(
        (d) =>
          d && {
            ...d,
            patients: d.patients.map((p) =>
              p.id === patientId ? { ...p, is_favorite: !was, updated_at: saved.updated_at ?? p.updated_at } : p,
            ),
          },
      );
    }, 'Favorit konnte nicht gespeichert werden.');

  return {
    // The partner's and its patients' load, for what the page says of it.
    list: data,
    partner: data.data?.partner ?? null,
    patients: data.data?.patients ?? [],
    isAdmin,
    users: users.data ?? [],
    filter,
    setFilter,
    search,
    setSearch,
    actionError: favorite.error,
    toggleFavorite,
  };
}

// The employees assigned to a partner, and assigning or removing one; the
// list is asked again after each change.
export function useAssignments(partnerId: string) {
  const assigned = useResource(() => partnersApi.listAssignments(partnerId).catch((): string[] => []), [partnerId]);
  const [chosen, setChosen] = useState('');
  const action = useAction('Gespeichert.');
  const act = (call: (write: Write) => Promise<unknown>, fallback: string, after?: () => void) =>
    action.run(async (write) => {
      await call(write());
      after?.();
      await assigned.refresh();
    }, fallback);
  return {
    emails: assigned.data,
    chosen,
    setChosen,
    busy: action.busy,
    error: action.error,
    assign: () => act((write) => partnersApi.assign(partnerId, chosen, write), 'Zuweisung fehlgeschlagen.', () => setChosen('')),
    unassign: (email: string) => act((write) => partnersApi.unassign(partnerId, email, write), 'Entfernen fehlgeschlagen.'),
  };
}
