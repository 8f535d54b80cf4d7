// Which of the practice's patients the patient step lists, and in which order.
import type { PatientListJson } from '../../api/types';
import { comparePeople } from '../../lib/collate';

export type PatientChoice = 'alle' | 'favoriten' | 'zuletzt' | 'offen';

export const PATIENT_CHOICES: { key: PatientChoice; label: string }[] = [
  { key: 'alle', label: 'Alle' },
  { key: 'favoriten', label: 'Favoriten' },
  { key: 'zuletzt', label: 'Zuletzt verwendet' },
  { key: 'offen', label: 'Mit offenen Anfragen' },
];

type Listed = Pick<PatientListJson, 'first_name' | 'last_name' | 'is_favorite' | 'open_request_count' | 'last_request_at'>;

const time = (t: string | null) => (t ? new Date(t).getTime() || 0 : null);

export function listPatients<P extends Listed>(patients: readonly P[], query: string, choice: PatientChoice): P[] {
  const q = query.trim().toLowerCase();
  let list = patients.filter((p) => !q || `${p.first_name} ${p.last_name}`.toLowerCase().includes(q));
  if (choice === 'favoriten') list = list.filter((p) => p.is_favorite);
  if (choice === 'offen') list = list.filter((p) => p.open_request_count > 0);
  if (choice === 'zuletzt') {
    return list.sort((a, b) => {
      const ta = time(a.last_request_at);
      const tb = time(b.last_request_at);
      if (ta === null || tb === null) return ta === tb ? 0 : ta === null ? 1 : -1;
      return tb - ta;
    });
  }
  return list.sort(comparePeople);
}
