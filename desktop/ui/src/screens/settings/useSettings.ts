// What several settings cards share: whether the user is an administrator,
// asked once for the screen.
import { useIsAdmin } from '../../hooks/useIsAdmin';

export function useSettings() {
  return { isAdmin: useIsAdmin() };
}
