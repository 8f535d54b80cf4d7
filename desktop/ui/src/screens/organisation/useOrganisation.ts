// The team: users, partners with their assigned e-mails and the patients'
// responsibilities, loaded when the screen opens and after each change of a
// user. A failed load keeps the figures shown before.
//
// The team paints as soon as users, partners and responsibilities are there;
// the assignments take one call per partner and fill in the partner counts
// after, a few calls at a time so they do not hold up the rest of the page.
import { useState } from 'react';
import { authApi, networkApi, partnersApi } from '../../api';
import type { UserEntry } from '../../api/types';
import { useAction } from '../../hooks/useAction';
import { useIsAdmin } from '../../hooks/useIsAdmin';
import { useResource } from '../../hooks/useResource';
import { mapLimited } from '../../lib/mapLimited';
import { refusalText } from '../../lib/shell';
import { MIN_PASSWORD, PASSWORD_TEXT } from '../../lib/validation';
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
  // The team's load and then the assignments': a failure of either is said,
  // and "Erneut versuchen" loads the one that failed.
  const list = {
    data,
    error: team.error ?? assignments.error,
    reload: () => (team.error !== null ? team.reload() : assignments.reload()),
  };
  return { data, list, reload: team.refresh, isAdmin: useIsAdmin() };
}

// "Nutzer hinzufügen": the new user's entries and the call; the entries are
// emptied once the user is added, and kept after a failure.
export function useAddUser(onAdded: () => void) {
  const [name, setName] = useState('');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [role, setRole] = useState('pflegefachkraft');
  const [added, setAdded] = useState<string | null>(null);
  const action = useAction('Benutzer angelegt.');
  const submit = async () => {
    action.setError(null);
    setAdded(null);
    if (password.length < MIN_PASSWORD) {
      action.setError(PASSWORD_TEXT);
      return;
    }
    await action.run(async (write) => {
      await authApi.addUser(email.trim().toLowerCase(), name.trim(), role, password, write());
      setAdded(name);
      setName('');
      setEmail('');
      setPassword('');
      onAdded();
    }, 'Nutzer konnte nicht angelegt werden.');
  };
  return { name, setName, email, setEmail, password, setPassword, role, setRole, added, busy: action.busy, error: action.error, submit };
}

// "Nutzer verwalten": switching a user's account off or on again; `busy`
// holds the e-mails of the users being switched.
export function useManageUsers(onChanged: () => Promise<void>) {
  const action = useAction('Gespeichert.');
  const flip = (u: UserEntry) =>
    action.run(
      async (write) => {
        await authApi.setUserActive(u.email, !u.is_active, write());
        await onChanged();
      },
      'Änderung fehlgeschlagen.',
      u.email,
    );
  return { busy: action.running, error: action.error, flip };
}

// "Zweites Gerät koppeln": this computer's address in the local network and
// the export of the server's certificate.
export function useSecondDevice() {
  const info = useResource(() => networkApi.info().catch(() => ({ lan_url: null })), []);
  const action = useAction();
  // Whatever stopped it (the server, the save dialog, the disk), the export
  // failed as a whole; the desktop program says why it refused.
  const exportCert = () => action.run(() => networkApi.downloadCert(), (e) => refusalText(e, 'Zertifikat konnte nicht exportiert werden.'));
  return { info: info.data, exporting: action.busy, error: action.error, exportCert };
}
