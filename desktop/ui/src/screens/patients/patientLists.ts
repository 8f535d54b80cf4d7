// The screen's first calls, apart from the screen so the route table can start
// them as the page starts without pulling the screen's code in with them.
import { partnerList, patientsApi, wgApi } from '../../api';

export function loadPatientRows() {
  return Promise.all([wgApi.list(), partnerList.practices(), patientsApi.listAll()]);
}
