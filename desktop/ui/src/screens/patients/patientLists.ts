// The screen's first calls, apart from the screen so the route table can start
// them as the page starts without pulling the screen's code in with them.
import { partnersApi, patientsApi, wgApi } from '../../api';

export function loadPatientRows() {
  return Promise.all([wgApi.list(), partnersApi.list(), patientsApi.listAll()]);
}
