// The team: users, partners with their assigned e-mails and the patients'
// responsibilities, loaded when the screen opens and after each change of a
// user. A failed load keeps the figures shown before.
//
// The team paints as soon as users, partners and responsibilities are there;
// the assignments take one call per partner and fill in the partner counts
// after, a few calls at a time so they do not hold up the rest of the page.
import { partnersApi } from '../../api';
import { useIsAdmin } from '../../hooks/useIsAdmin';
import { useResource } from '../../hooks/useResource';
import { mapLimited } from '../../lib/mapLimited';
import { loadTeam } from './teamLists';

export const ORGANISATION_FAILED = 'Organisationsdaten konnten nicht geladen werden.';

const ASSIGNMENT_CALLS_AT_ONCE = 6;

export function useOrganisation() {
  const team = useResource(
    loadTeam,
    [],
    { fallback: ORGANISATION_FAILED, fixedError: true },
  );
  const partners = team.data?.partners;
  // Loaded again whenever the team was (a new partner list each time).
  const assignments = useResource(
    () => mapLimited(partners ?? [], ASSIGNMENT_CALLS_AT_ONCE, (p) => partnersApi.listAssignments(p.id)),
    [partners],
    { fallback: ORGANISATION_FAILED, fixedError: true, enabled: partners !== undefined },
  );
  const data = team.data && {
    users: team.data.users,
    responsibilities: team.data.responsibilities,
    assignments: assignments.data,
  };
  return { data, error: team.error ?? assignments.error, reload: team.refresh, isAdmin: useIsAdmin() };
}
