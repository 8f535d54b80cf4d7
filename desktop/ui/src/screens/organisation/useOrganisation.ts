// The team: users, partners with their assigned e-mails and the patients'
// responsibilities, loaded when the screen opens and after each change of a
// user. A failed load keeps the figures shown before.
import { authApi, partnersApi, responsibilityApi } from '../../api';
import { useIsAdmin } from '../../lib/useIsAdmin';
import { useResource } from '../../lib/useResource';

export const ORGANISATION_FAILED = 'Organisationsdaten konnten nicht geladen werden.';

export function useOrganisation() {
  const data = useResource(
    async () => {
      const [users, partners, responsibilities] = await Promise.all([
        authApi.listUsers(),
        partnersApi.list(),
        responsibilityApi.listAll(),
      ]);
      const assignments = await Promise.all(partners.map((p) => partnersApi.listAssignments(p.id)));
      return { users, assignments, responsibilities };
    },
    [],
    { fallback: ORGANISATION_FAILED, fixedError: true },
  );
  return { data: data.data, error: data.error, reload: data.refresh, isAdmin: useIsAdmin() };
}
