// What several settings cards share, asked once for the screen: whether the
// user is an administrator, and whether the session was opened with the
// recovery code (its way back in then comes first, and it has no codes of
// its own).
import { useIsAdmin } from '../../hooks/useIsAdmin';
import { useRecoveryAccess } from '../../hooks/useRecoveryAccess';

export function useSettings() {
  return { isAdmin: useIsAdmin(), recovery: useRecoveryAccess() };
}
