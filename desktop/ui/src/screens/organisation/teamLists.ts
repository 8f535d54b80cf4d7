// The screen's first calls, apart from the screen so the route table can start
// them as the page starts without pulling the screen's code in with them.
import { authApi, partnersApi, responsibilityApi } from '../../api';

export async function loadTeam() {
  const [users, partners, responsibilities] = await Promise.all([
    authApi.listUsers(),
    partnersApi.list(),
    responsibilityApi.listAll(),
  ]);
  return { users, partners, responsibilities };
}
