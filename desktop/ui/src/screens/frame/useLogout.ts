// "Abmelden": the server forgets the session, then the login follows. A
// failed call changes nothing of that: the token is gone either way.
import { authApi } from '../../api/auth';
import { newWrite } from '../../lib/writeKeys';

export function useLogout(onLogout: () => void) {
  return async () => {
    try {
      await authApi.logout(newWrite());
    } catch {
      // The login follows all the same.
    }
    onLogout();
  };
}
