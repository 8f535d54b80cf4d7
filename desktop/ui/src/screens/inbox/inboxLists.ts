// The screen's first calls, apart from the screen so the route table can start
// them as the page starts without pulling the screen's code in with them.
import { draftsApi, partnerList, requestsApi } from '../../api';

export function loadInboxRows() {
  return Promise.all([requestsApi.list(), partnerList.all(), draftsApi.list()]);
}
