// The screen's first calls, apart from the screen so the route table can start
// them as the page starts without pulling the screen's code in with them.
import { partnerList, requestLimitsApi } from '../../api';
import { sortedByName } from '../../lib/collate';

export async function loadPartnerList() {
  const [partners, limits] = await Promise.all([partnerList.all(), requestLimitsApi.list()]);
  return { partners: sortedByName(partners), limits };
}
