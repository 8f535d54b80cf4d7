// The screen's first calls, apart from the screen so the route table can start
// them as the page starts without pulling the screen's code in with them.
import { automationsApi, partnerList } from '../../api';

export async function loadAutomationList() {
  const [automations, partners] = await Promise.all([automationsApi.list(), partnerList.all()]);
  return { automations, partners };
}
