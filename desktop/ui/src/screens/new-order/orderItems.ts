// The cart of a collective order and what becomes of it: the request body of
// each item, the one-line summary of an item, taking selected patients over,
// moving cards, and the items of a patient's last order.
import type { CreateRequestBody, RequestRow } from '../../api/types';
import type { DraftItem, DraftPatient } from '../../lib/draft';
import { formatDateTimeInline } from '../../lib/format';
import {
  HEILMITTEL_LABELS,
  REQUEST_TYPE_LABELS,
  TRANSPORT_FREQUENCY_LABELS,
  TRANSPORT_MODE_LABELS,
  TRANSPORT_TARGET_LABELS,
  labelOf,
} from '../../lib/labels';
import { isolated, plainText, type TextPart } from '../../lib/textParts';
import { newUuid } from '../../lib/uuid';

export type OrderStep = 'praxis' | 'patienten' | 'uebernehmen' | 'bearbeiten';

export const ORDER_STEPS: { key: OrderStep; label: string }[] = [
  { key: 'praxis', label: 'Praxis' },
  { key: 'patienten', label: 'Patienten' },
  { key: 'uebernehmen', label: 'Übernehmen' },
  { key: 'bearbeiten', label: 'Leistungen' },
];

export const REORDER_REASONS = ['Urlaub', 'Vorrat reicht nicht', 'Längere Versorgung', 'Sonstiges'];

export const REQUEST_TYPES = Object.keys(REQUEST_TYPE_LABELS);

// Catalogue category of each type that picks from the catalogue; "other"
// searches the whole catalogue.
export const CATALOG_CATEGORY: Record<string, string | undefined> = {
  prescription: 'medikamente',
  dressing_materials: 'wundversorgung',
  aids: 'hilfsmittel',
  other: undefined,
};

export const TYPES_WITH_QUANTITY = new Set(['prescription', 'dressing_materials', 'aids']);

interface CartPatientSource {
  id: string;
  remote_ref: string;
  first_name: string;
  last_name: string;
  dob: string;
}

export function cartPatientOf(p: CartPatientSource): DraftPatient {
  return { patientId: p.id, remoteRef: p.remote_ref, firstName: p.first_name, lastName: p.last_name, dob: p.dob, posten: [] };
}

// The cart's patients keep their order and items; each selected patient not
// yet in it is appended; a patient no longer selected leaves with its items.
export function takeOver(cart: readonly DraftPatient[], selected: readonly CartPatientSource[]): DraftPatient[] {
  const ids = new Set(selected.map((p) => p.id));
  const kept = cart.filter((p) => ids.has(p.patientId));
  const inCart = new Set(kept.map((p) => p.patientId));
  return [...kept, ...selected.filter((p) => !inCart.has(p.id)).map(cartPatientOf)];
}

// The dragged card is taken out and put in at the target's position.
export function moveCard<T>(list: readonly T[], from: number, to: number): T[] {
  if (from === to || from < 0 || to < 0 || from >= list.length || to >= list.length) return [...list];
  const out = [...list];
  const [moved] = out.splice(from, 1);
  out.splice(to, 0, moved);
  return out;
}

const joinSet = (parts: (string | undefined | null)[], separator: string) =>
  parts.map((p) => (p ?? '').trim()).filter(Boolean).join(separator);

export function requestBodyOf(partnerId: string, patient: DraftPatient, item: DraftItem, batchId: string): CreateRequestBody {
  const body: CreateRequestBody = {
    partner_id: partnerId,
    direction: 'outgoing',
    patient_first_name: patient.firstName,
    patient_last_name: patient.lastName,
    patient_dob: patient.dob,
    request_type: item.art,
    urgency: item.urgency || 'normal',
  };
  const set = <K extends keyof CreateRequestBody>(key: K, value: CreateRequestBody[K] | undefined | '') => {
    if (value !== undefined && value !== null && value !== '') body[key] = value as CreateRequestBody[K];
  };
  set('description', joinSet([item.beschreibung, item.notiz], ' — '));
  if (item.menge && /^\d+$/.test(item.menge.trim())) body.quantity = Number(item.menge.trim());
  set('batch_id', batchId);
  set('patient_remote_ref', patient.remoteRef);
  set('verordnungsart', item.verordnungsart);
  if (item.heilmittelLeistungen?.length) body.heilmittel_leistungen = JSON.stringify(item.heilmittelLeistungen);
  set('frequency', item.frequency);
  set('duration_from', item.durationFrom);
  set('duration_to', item.durationTo);
  set('catalog_item_id', item.catalogItemId);
  set('gewaehlte_variante', item.gewaehlteVariante);
  set('grund', item.grund);
  set('transport_ziel', item.transportZiel);
  set('transport_einrichtung', item.transportEinrichtung);
  set('transport_adresse', item.transportAdresse);
  set('transport_termin', item.transportTermin);
  set('transport_regelmaessig', item.transportRegelmaessig);
  if (typeof item.transportRueckfahrt === 'boolean') body.transport_rueckfahrt = item.transportRueckfahrt;
  set('transport_art', item.transportArt);
  if (typeof item.transportBegleitperson === 'boolean') body.transport_begleitperson = item.transportBegleitperson;
  return body;
}

// "Rezept: Ramipril 5 mg · Menge 3 · Grund: Urlaub" (urgency is shown beside
// it); what the user typed stands isolated.
export function itemSummaryParts(item: DraftItem): TextPart[] {
  const parts: TextPart[] = [labelOf(REQUEST_TYPE_LABELS, item.art)];
  const typed = (before: string, text: string) => parts.push(before, isolated(text));
  if (item.art === 'follow_up') {
    parts.push(': ' + (item.verordnungsart === 'erst' ? 'Erstverordnung' : 'Folgeverordnung'));
    const services = (item.heilmittelLeistungen ?? []).map((s) => labelOf(HEILMITTEL_LABELS, s)).join(', ');
    if (services) parts.push(' · ' + services);
    if (item.beschreibung) typed(' · ', item.beschreibung);
  } else if (item.art === 'transport') {
    parts.push(': ' + labelOf(TRANSPORT_TARGET_LABELS, item.transportZiel));
    if (item.transportEinrichtung) typed(' · ', item.transportEinrichtung);
    if (item.transportTermin) parts.push(' · ' + formatDateTimeInline(item.transportTermin));
    if (item.transportArt) parts.push(' · ' + labelOf(TRANSPORT_MODE_LABELS, item.transportArt));
    if (item.transportRueckfahrt) parts.push(' · Hin- und Rückfahrt');
    if (item.transportBegleitperson) parts.push(' · Begleitperson');
    if (item.transportRegelmaessig) parts.push(' · ' + labelOf(TRANSPORT_FREQUENCY_LABELS, item.transportRegelmaessig));
  } else {
    typed(': ', item.beschreibung);
  }
  if (item.menge) parts.push(' · Menge ' + item.menge);
  if (item.grund) typed(' · Grund: ', item.grund);
  if (item.notiz) typed(' · ', item.notiz);
  return parts;
}

export const itemSummary = (item: DraftItem): string => plainText(itemSummaryParts(item));

type HistoryRequest = Pick<
  RequestRow,
  | 'id'
  | 'batch_id'
  | 'created_at'
  | 'request_type'
  | 'description'
  | 'quantity'
  | 'urgency'
  | 'verordnungsart'
  | 'heilmittel_leistungen'
  | 'frequency'
  | 'duration_from'
  | 'duration_to'
  | 'catalog_item_id'
  | 'gewaehlte_variante'
  | 'grund'
  | 'transport_ziel'
  | 'transport_einrichtung'
  | 'transport_adresse'
  | 'transport_termin'
  | 'transport_regelmaessig'
  | 'transport_rueckfahrt'
  | 'transport_art'
  | 'transport_begleitperson'
>;

function servicesOf(json: string | null): string[] | undefined {
  if (!json) return undefined;
  try {
    const list = JSON.parse(json);
    return Array.isArray(list) ? list.map(String) : undefined;
  } catch {
    return undefined;
  }
}

const opt = (v: string | null | undefined) => (v === null || v === undefined || v === '' ? undefined : v);
const optFlag = (v: boolean | null | undefined) => (typeof v === 'boolean' ? v : undefined);

// The newest request, with the other requests of its collective order.
export function lastOrderOf<R extends HistoryRequest>(requests: readonly R[]): R[] {
  if (requests.length === 0) return [];
  const newest = requests.reduce((a, b) => (new Date(b.created_at).getTime() > new Date(a.created_at).getTime() ? b : a));
  return newest.batch_id ? requests.filter((r) => r.batch_id === newest.batch_id) : [newest];
}

export function itemFromRequest(r: HistoryRequest): DraftItem {
  return {
    id: newUuid(),
    art: r.request_type,
    beschreibung: r.description ?? '',
    urgency: r.urgency || 'normal',
    menge: r.quantity !== null && r.quantity !== undefined ? String(r.quantity) : undefined,
    verordnungsart: opt(r.verordnungsart),
    heilmittelLeistungen: servicesOf(r.heilmittel_leistungen),
    frequency: opt(r.frequency),
    durationFrom: opt(r.duration_from),
    durationTo: opt(r.duration_to),
    catalogItemId: opt(r.catalog_item_id),
    gewaehlteVariante: opt(r.gewaehlte_variante),
    grund: opt(r.grund),
    transportZiel: opt(r.transport_ziel),
    transportEinrichtung: opt(r.transport_einrichtung),
    transportAdresse: opt(r.transport_adresse),
    transportTermin: opt(r.transport_termin),
    transportRegelmaessig: opt(r.transport_regelmaessig),
    transportRueckfahrt: optFlag(r.transport_rueckfahrt),
    transportArt: opt(r.transport_art),
    transportBegleitperson: optFlag(r.transport_begleitperson),
  };
}
