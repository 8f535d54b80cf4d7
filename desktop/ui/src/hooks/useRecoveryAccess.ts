// Whether the page works in a session opened with the recovery code, which
// names no account; false until the answer is there and when it fails. It
// only decides what the page shows: the server lets that session, and only
// that one, give an account a new password.
import { authApi } from '../api';
import { isRecoveryAccess } from '../lib/roles';
import { useResource } from './useResource';

export function useRecoveryAccess(): boolean {
  const me = useResource(() => authApi.me().then(isRecoveryAccess), []);
  return me.data === true;
}
