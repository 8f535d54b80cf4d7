// What the patients screen works out from the loaded lists: each patient's
// care status, the filter chips, the search, and the grouping by living group
// or by practice.
import type { PatientListJson, WgJson } from '../../api';
import { dayKey, parseMoment, quarterStartDate } from '../../lib/calendar';
import type { CARE_LEVEL_LABELS, Tone } from '../../lib/labels';
import { comparePeople } from '../../lib/collate';
import { practiceNameOf } from '../../lib/people';
import { joinIsolated, plainText, type TextPart } from '../../lib/textParts';

export type CareLevel = keyof typeof CARE_LEVEL_LABELS;

export const CARE_LEVEL_ORDER: Record<CareLevel, number> = { crit: 0, attn: 1, warn: 2, info: 3, ok: 4 };

export const CARE_LEVEL_TONES: Record<CareLevel, Tone> = { crit: 'red', attn: 'orange', warn: 'amber', info: 'blue', ok: 'emerald' };

export const LEVELS: CareLevel[] = ['crit', 'attn', 'warn', 'info', 'ok'];

export type Patient = PatientListJson;

export interface CareStatus {
  level: CareLevel;
  text: string;
}

export const NO_PROOF = 'Kein Versicherungsnachweis';
const plural = (n: number, word: string, ending: string) => `${n} ${word}${n > 1 ? ending : ''}`;

// The organisation's calendar day of a stored moment: a patient created at
// 00:30 on the first of October in Berlin belongs to the new quarter, though
// its UTC text still reads 30 September.
function localDay(text: string | null | undefined): string {
  if (!text) return '';
  const moment = parseMoment(text);
  return moment ? dayKey(moment) : text.slice(0, 10);
}

export function patientCareStatus(p: Patient, now: Date = new Date()): CareStatus {
  if (!p.assigned_partner_id) return { level: 'crit', text: 'Keiner Praxis zugeordnet' };
  if (p.zustimmung_status === 'abgelehnt') return { level: 'crit', text: 'Von der Praxis abgelehnt' };
  if (!p.versicherung_override_grund) {
    if (p.versicherung_status === 'abgelehnt') return { level: 'crit', text: 'Praxis: nicht versichert' };
    if (p.versicherung_status !== 'bestaetigt') return { level: 'crit', text: NO_PROOF };
  } else {
    return { level: 'warn', text: 'Notfall-Freischaltung aktiv' };
  }
  // A patient the care service created carries no consent until the practice
  // answers; that is the same wait as an explicit "ausstehend".
  if (!p.zustimmung_status || p.zustimmung_status === 'ausstehend') return { level: 'attn', text: 'Wartet auf Zustimmung der Praxis' };
  if (p.rueckfrage_count > 0) return { level: 'attn', text: plural(p.rueckfrage_count, 'Rückfrage', 'n') };
  const quarter = quarterStartDate(now);
  const checked = localDay(p.dokumente_geprueft_am);
  if (localDay(p.created_at) < quarter && (!checked || checked < quarter)) return { level: 'warn', text: 'Dokumente prüfen' };
  if (p.open_request_count > 0) return { level: 'info', text: plural(p.open_request_count, 'offene Anfrage', 'n') };
  return { level: 'ok', text: 'Vollständig' };
}

export interface Practice {
  id: string;
  name: string;
}

export interface Chip {
  id: string;
  label: string;
  count: number;
}

const PARTNER_CHIP = 'partner:';

export interface ScreenLists {
  patients: readonly Patient[];
  wgs: readonly WgJson[];
  practices: readonly Practice[];
}

type Places = Pick<ScreenLists, 'wgs' | 'practices'>;

// The ids in a list of WGs or practices, worked out once per list: every
// chip, group and search asks after each patient's, and an office has
// thousands of patients.
const idSets = new WeakMap<readonly { id: string }[], ReadonlySet<string>>();
function idsOf(list: readonly { id: string }[]): ReadonlySet<string> {
  let ids = idSets.get(list);
  if (!ids) {
    ids = new Set(list.map((x) => x.id));
    idSets.set(list, ids);
  }
  return ids;
}

// The living group a patient is cared for in; none once the WG it named was
// deleted, so it is in single care like every patient without one.
const livingGroupOf = (p: Patient, wgs: readonly WgJson[]): string | null => (p.wg_id && idsOf(wgs).has(p.wg_id) ? p.wg_id : null);

// The patients by `keyOf`, each key's in their order, the keys in the order
// they first occur.
function bucket<K>(patients: readonly Patient[], keyOf: (p: Patient) => K): Map<K, Patient[]> {
  const byKey = new Map<K, Patient[]>();
  for (const p of patients) {
    const k = keyOf(p);
    const list = byKey.get(k);
    if (list) list.push(p);
    else byKey.set(k, [p]);
  }
  return byKey;
}

function passes(id: string, p: Patient, level: CareLevel, { wgs, practices }: Places): boolean {
  switch (id) {
    case 'crit':
    case 'attn':
    case 'warn':
      return level === id;
    case 'automation':
      return p.automation_count > 0;
    case 'ohne-wg':
      return !livingGroupOf(p, wgs);
  }
  if (id.startsWith(PARTNER_CHIP)) {
    const practiceId = id.slice(PARTNER_CHIP.length);
    // A practice that has gone lets everyone through.
    if (!idsOf(practices).has(practiceId)) return true;
    return p.assigned_partner_id === practiceId;
  }
  return true;
}

export function filterChips(patients: readonly Patient[], places: Places, levelOf: (p: Patient) => CareLevel): Chip[] {
  const defs = [
    { id: 'crit', label: 'Handlungsbedarf' },
    { id: 'attn', label: 'Rückfrage' },
    { id: 'warn', label: 'Demnächst' },
    { id: 'automation', label: 'Mit Automationen' },
    { id: 'ohne-wg', label: 'Nur Einzelversorgung' },
  ];
  const counts = defs.map(() => 0);
  for (const p of patients) {
    const level = levelOf(p);
    defs.forEach((d, i) => {
      if (passes(d.id, p, level, places)) counts[i]++;
    });
  }
  // A listed practice's chip lets its own patients through (`passes`):
  // counted in one pass however many practices there are.
  const byPractice = bucket(patients, (p) => p.assigned_partner_id);
  return [
    ...defs.map((d, i) => ({ ...d, count: counts[i] })),
    ...places.practices.map((x) => ({ id: PARTNER_CHIP + x.id, label: x.name, count: byPractice.get(x.id)?.length ?? 0 })),
  ];
}

export const wgAddressParts = (wg: Pick<WgJson, 'strasse' | 'plz' | 'ort'> | undefined, separator: string): TextPart[] =>
  wg ? joinIsolated([wg.strasse, wg.plz, wg.ort], separator) : [];

export const wgAddress = (wg: Pick<WgJson, 'strasse' | 'plz' | 'ort'> | undefined, separator: string) => plainText(wgAddressParts(wg, separator));

export function visiblePatients(lists: ScreenLists, search: string, active: ReadonlySet<string>, levelOf: (p: Patient) => CareLevel): Patient[] {
  const needle = search.trim().toLowerCase();
  return lists.patients.filter((p) => {
    if (active.size > 0) {
      const level = levelOf(p);
      for (const id of active) if (!passes(id, p, level, lists)) return false;
    }
    if (!needle) return true;
    const wg = lists.wgs.find((w) => w.id === p.wg_id);
    const practice = lists.practices.find((x) => x.id === p.assigned_partner_id);
    const hay = [p.first_name, p.last_name, p.dob, p.wg_name ?? '', wgAddress(wg, ' '), practice?.name ?? ''].join(' ').toLowerCase();
    return hay.includes(needle);
  });
}

export type View = 'wg' | 'praxis';

export interface SubGroup {
  key: string;
  title: string;
  kind: 'practice' | 'wg' | 'single';
  patients: Patient[];
  worst: number;
}

export interface Group extends Omit<SubGroup, 'patients'> {
  wg?: WgJson;
  subtitle: string;
  subgroups: SubGroup[];
  patientCount: number;
}

// A loop, not Math.min(...levels): spread into arguments, a very long list
// would overflow the stack.
function worstOf(levels: number[]): number {
  let worst = 99;
  for (const level of levels) if (level < worst) worst = level;
  return worst;
}

function subGroups(
  patients: Patient[],
  keyOf: (p: Patient) => string,
  titleOf: (key: string) => { title: string; kind: SubGroup['kind'] },
  order: (p: Patient) => number,
): SubGroup[] {
  const out = [...bucket(patients, keyOf)].map(([key, list]) => {
    // Each patient's order once, not at every comparison of the sort.
    const sorted = list.map((p) => ({ p, order: order(p) })).sort((a, b) => a.order - b.order || comparePeople(a.p, b.p));
    return { key, ...titleOf(key), patients: sorted.map((x) => x.p), worst: worstOf(sorted.map((x) => x.order)) };
  });
  return out.sort((a, b) => a.worst - b.worst);
}

export function groupPatients(view: View, shown: readonly Patient[], lists: ScreenLists, levelOf: (p: Patient) => CareLevel): Group[] {
  const order = (p: Patient) => CARE_LEVEL_ORDER[levelOf(p)];
  const practiceTitle = (key: string) => ({
    title: key === 'ohne-praxis' ? 'Keine Praxis zugeordnet' : practiceNameOf(lists.practices, key),
    kind: 'practice' as const,
  });
  const practiceKey = (p: Patient) => p.assigned_partner_id || 'ohne-praxis';
  const wgKey = (p: Patient) => livingGroupOf(p, lists.wgs) ?? 'ohne-wg';
  const group = (base: Omit<Group, 'worst' | 'subgroups' | 'patientCount'>, members: Patient[], sub: SubGroup[]): Group => ({
    ...base,
    subgroups: sub,
    patientCount: members.length,
    worst: worstOf(sub.map((s) => s.worst)),
  });
  const groups: Group[] = [];
  if (view === 'wg') {
    const byWg = bucket(shown, (p) => p.wg_id);
    for (const wg of lists.wgs) {
      const members = byWg.get(wg.id) ?? [];
      groups.push(group({ key: wg.id, title: wg.name, kind: 'wg', wg, subtitle: wgAddress(wg, ', ') }, members, subGroups(members, practiceKey, practiceTitle, order)));
    }
    const single = shown.filter((p) => wgKey(p) === 'ohne-wg');
    if (single.length)
      groups.push(group({ key: 'ohne-wg', title: 'Einzelversorgung', kind: 'single', subtitle: '' }, single, subGroups(single, practiceKey, practiceTitle, order)));
  } else {
    const wgTitle = (key: string) => {
      const wg = lists.wgs.find((w) => w.id === key);
      return wg ? { title: wg.name, kind: 'wg' as const } : { title: 'Einzelversorgung', kind: 'single' as const };
    };
    for (const [key, members] of bucket(shown, practiceKey)) {
      groups.push(group({ key, ...practiceTitle(key), subtitle: '' }, members, subGroups(members, wgKey, wgTitle, order)));
    }
  }
  return groups.sort((a, b) => a.worst - b.worst);
}

export function levelCounts(patients: readonly Patient[], levelOf: (p: Patient) => CareLevel): { level: CareLevel; count: number }[] {
  const counts = new Map<CareLevel, number>();
  for (const p of patients) {
    const level = levelOf(p);
    counts.set(level, (counts.get(level) ?? 0) + 1);
  }
  return LEVELS.map((level) => ({ level, count: counts.get(level) ?? 0 }))
    .filter((x) => x.count > 0)
    .slice(0, 3);
}

// The figures of a panel's header: one word for one, the plural for any other
// number (also none). German plurals are words of their own, not an ending:
// "1 Praxis", "2 Praxen".
const countText = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;
export const patientCountText = (n: number) => countText(n, 'Patient', 'Patienten');
export const practiceCountText = (n: number) => countText(n, 'Praxis', 'Praxen');
export const placeCountText = (n: number) => countText(n, 'Standort', 'Standorte');

export const VIEW_KEY = 'veltrano-pflegedienst-versorgung-ansicht';

export function storedView(): View {
  try {
    return localStorage.getItem(VIEW_KEY) === 'praxis' ? 'praxis' : 'wg';
  } catch {
    return 'wg';
  }
}
