// What the partner screens decide from the loaded lists, kept apart from
// the screens so the tables of cases can check it.
import type { PartnerListRow, PartnerRequestLimitView, PatientListJson, RelayBacklogJson } from '../../api/types';
import { comparePeople } from '../../lib/collate';
import { formatTimeOrDateTime } from '../../lib/format';
import { HELD_BACK_WAIT_LABELS } from '../../lib/labels';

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

// One German line for each thing that waits in the exchange, with the time
// the oldest has waited since; none when nothing waits. A message held back
// on receipt for a reason without a label reads as held back, with the
// server's reason.
export function backlogLines(b: RelayBacklogJson, now: number = Date.now()): string[] {
  const lines: string[] = [];
  const one = (count: number, singular: string, plural: string) => (count === 1 ? singular : plural);
  const since = (count: number, text: string | null) =>
    text ? `, ${one(count, '', 'älteste ')}seit ${formatTimeOrDateTime(text, now)}` : '';
  if (b.waiting > 0)
    lines.push(
      `${b.waiting} ${one(b.waiting, 'Nachricht wartet', 'Nachrichten warten')} auf Versand${since(b.waiting, b.oldest_waiting_since)}`,
    );
  if (b.given_up > 0)
    lines.push(
      `${b.given_up} ${one(b.given_up, 'Nachricht', 'Nachrichten')} nach wiederholten Fehlversuchen aufgegeben – ` +
        `${one(b.given_up, 'geht mit der nächsten Änderung ihres Datensatzes', 'gehen mit der nächsten Änderung ihrer Datensätze')} erneut hinaus`,
    );
  if (b.held_back > 0) {
    const family = b.held_back_waits_for ?? '';
    const waitsFor = Object.prototype.hasOwnProperty.call(HELD_BACK_WAIT_LABELS, family) ? HELD_BACK_WAIT_LABELS[family] : null;
    const received = `${b.held_back} empfangene ${one(b.held_back, 'Nachricht', 'Nachrichten')}`;
    const held = waitsFor
      ? `${received} ${one(b.held_back, 'wartet', 'warten')} auf ${waitsFor}`
      : `${received} ${one(b.held_back, 'wird', 'werden')} zurückgehalten`;
    const reason = !waitsFor && b.held_back_reason ? `: ${b.held_back_reason}` : '';
    lines.push(`${held}${since(b.held_back, b.oldest_held_back_since)}${reason}`);
  }
  return lines;
}
