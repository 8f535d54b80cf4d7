// The screen's first calls, apart from the screen so the route table can start
// them as the page starts without pulling the screen's code in with them.
import { authApi, partnerList, responsibilityApi } from '../../api';

export async function loadTeam() {
  const [users, partners, responsibilities] = await Promise.all([
    authApi.listUsers(),
    partnerList.all(),
    responsibilityApi.listAll(),
  ]);
  return { users, partners, responsibilities };
}
