// What the partner screens decide from the loaded lists, kept apart from
// the screens so the tables of cases can check it.
import type { PartnerListRow, PartnerRequestLimitView, PatientListJson } from '../../api/types';
import { comparePeople } from '../../lib/collate';

export const orgTypeLabel = (orgType: string) => (orgType === 'praxis' ? 'Arztpraxis' : 'Pflegedienst');

const HEX_KEY = /^[0-9a-fA-F]{64}$/;

// A public key as typed: blanks around it are dropped, then it must be
// exactly 64 hexadecimal digits.
export function isHexKey(text: string): boolean {
  return HEX_KEY.test(text.trim());
}

// The limit line of a practice's card; null for a partner that is no practice.
export function limitText(partner: Pick<PartnerListRow, 'id' | 'org_type'>, limits: readonly PartnerRequestLimitView[]): string | null {
  if (partner.org_type !== 'praxis') return null;
  const max = limits.find((l) => l.partner_id === partner.id)?.max_open_requests;
  return max === null || max === undefined ? 'unbegrenzt' : `max. ${max} gleichzeitig offen`;
}

export type PatientFilter = 'alle' | 'favoriten' | 'zuletzt' | 'offen';

export const PATIENT_FILTERS: { value: PatientFilter; label: string }[] = [
  { value: 'alle', label: 'Alle' },
  { value: 'favoriten', label: 'Favoriten' },
  { value: 'zuletzt', label: 'Zuletzt verwendet' },
  { value: 'offen', label: 'Mit offenen Anfragen' },
];

type SharedPatient = Pick<PatientListJson, 'first_name' | 'last_name' | 'is_favorite' | 'open_request_count' | 'last_request_at'>;

export function shownPatients<P extends SharedPatient>(patients: readonly P[], filter: PatientFilter, search: string): P[] {
  const q = search.trim().toLowerCase();
  const kept = patients.filter((p) => {
    if (filter === 'favoriten' && !p.is_favorite) return false;
    if (filter === 'offen' && !(p.open_request_count > 0)) return false;
    return !q || `${p.first_name} ${p.last_name}`.toLowerCase().includes(q);
  });
  if (filter === 'zuletzt') {
    // Texts compare as they stand; a patient without a request goes last.
    const at = (p: P) => p.last_request_at ?? '';
    return kept.sort((a, b) => (at(a) < at(b) ? 1 : at(a) > at(b) ? -1 : 0));
  }
  return kept.sort(comparePeople);
}
