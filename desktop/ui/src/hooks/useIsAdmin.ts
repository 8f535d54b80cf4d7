// Whether the logged-in user is an administrator; false until the answer is
// there and when it fails. It only decides what a screen shows: the server
// refuses an administrator's action to anyone else by itself.
import { authApi } from '../api';
import { useResource } from './useResource';

export function useIsAdmin(): boolean {
  const me = useResource(() => authApi.me().then((m) => m.role === 'admin'), []);
  return me.data === true;
}
