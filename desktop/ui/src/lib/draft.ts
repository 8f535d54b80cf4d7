// The stored form of an unsent collective order (a draft's `content_json`).
// The server keeps the text as it comes; its medication automations write
// drafts of the same form, so readers take any subset of the keys.
//
// `writeDraftContent` is the one writer: it puts the declared keys in their
// declared order and leaves an optional key out when it is empty (undefined,
// null, "" or an empty list); id, art, beschreibung and urgency are always
// there. A quantity travels as the text typed.

export interface DraftItem {
  id: string;
  art: string;
  beschreibung: string;
  urgency: string;
  menge?: string;
  notiz?: string;
  grund?: string;
  catalogItemId?: string;
  gewaehlteVariante?: string;
  verordnungsart?: string;
  heilmittelLeistungen?: string[];
  frequency?: string;
  durationFrom?: string;
  durationTo?: string;
  transportZiel?: string;
  transportEinrichtung?: string;
  transportAdresse?: string;
  transportTermin?: string;
  transportRegelmaessig?: string;
  transportRueckfahrt?: boolean;
  transportArt?: string;
  transportBegleitperson?: boolean;
}

export interface DraftPatient {
  patientId: string;
  remoteRef: string;
  firstName: string;
  lastName: string;
  dob: string;
  posten: DraftItem[];
}

export interface DraftContent {
  patienten: DraftPatient[];
  allgemeineNotiz?: string;
}

const TEXT_ITEM_KEYS = [
  'menge',
  'notiz',
  'grund',
  'catalogItemId',
  'gewaehlteVariante',
  'verordnungsart',
  'heilmittelLeistungen',
  'frequency',
  'durationFrom',
  'durationTo',
  'transportZiel',
  'transportEinrichtung',
  'transportAdresse',
  'transportTermin',
  'transportRegelmaessig',
  'transportRueckfahrt',
  'transportArt',
  'transportBegleitperson',
] as const satisfies readonly (keyof DraftItem)[];

function isEmpty(value: unknown): boolean {
  return value === undefined || value === null || value === '' || (Array.isArray(value) && value.length === 0);
}

function writeItem(item: DraftItem): DraftItem {
  const out: DraftItem = {
    id: item.id,
    art: item.art,
    beschreibung: item.beschreibung ?? '',
    urgency: item.urgency || 'normal',
  };
  for (const key of TEXT_ITEM_KEYS) {
    const value = item[key];
    if (!isEmpty(value)) (out as unknown as Record<string, unknown>)[key] = Array.isArray(value) ? [...value] : value;
  }
  return out;
}

function writePatient(patient: DraftPatient): DraftPatient {
  return {
    patientId: patient.patientId,
    remoteRef: patient.remoteRef,
    firstName: patient.firstName,
    lastName: patient.lastName,
    dob: patient.dob,
    posten: patient.posten.map(writeItem),
  };
}

function cleanDraftContent(content: DraftContent): DraftContent {
  const out: DraftContent = { patienten: content.patienten.map(writePatient) };
  if (!isEmpty(content.allgemeineNotiz)) out.allgemeineNotiz = content.allgemeineNotiz;
  return out;
}

export function writeDraftContent(content: DraftContent): string {
  return JSON.stringify(cleanDraftContent(content));
}

// --- reading ---------------------------------------------------------------

type Loose = Record<string, unknown>;

const text = (v: unknown): string | undefined => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : undefined);
const flag = (v: unknown): boolean | undefined => (typeof v === 'boolean' ? v : undefined);
const object = (v: unknown): Loose | null => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Loose) : null);

function readItem(raw: unknown, index: number): DraftItem | null {
  const o = object(raw);
  if (!o) return null;
  const item: DraftItem = {
    // An item without an id still needs one to be removed from the cart.
    id: text(o.id) || `posten-${index}`,
    art: text(o.art) ?? 'other',
    beschreibung: text(o.beschreibung) ?? '',
    urgency: text(o.urgency) || 'normal',
  };
  for (const key of TEXT_ITEM_KEYS) {
    const value = o[key];
    let read: unknown;
    if (key === 'heilmittelLeistungen') {
      read = Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : undefined;
    } else if (key === 'transportRueckfahrt' || key === 'transportBegleitperson') {
      read = flag(value);
    } else {
      read = text(value);
    }
    if (!isEmpty(read)) (item as unknown as Record<string, unknown>)[key] = read;
  }
  return item;
}

function readPatient(raw: unknown): DraftPatient | null {
  const o = object(raw);
  if (!o) return null;
  const posten = Array.isArray(o.posten) ? o.posten : [];
  return {
    patientId: text(o.patientId) ?? '',
    remoteRef: text(o.remoteRef) ?? '',
    firstName: text(o.firstName) ?? '',
    lastName: text(o.lastName) ?? '',
    dob: text(o.dob) ?? '',
    posten: posten.map(readItem).filter((i): i is DraftItem => i !== null),
  };
}

// Any text: what is not a draft's form reads as an empty cart.
export function readDraftContent(json: string | null | undefined): DraftContent {
  let parsed: unknown;
  try {
    parsed = JSON.parse(json ?? '');
  } catch {
    return { patienten: [] };
  }
  const o = object(parsed);
  if (!o) return { patienten: [] };
  const patienten = Array.isArray(o.patienten) ? o.patienten : [];
  const content: DraftContent = {
    patienten: patienten.map(readPatient).filter((p): p is DraftPatient => p !== null),
  };
  const note = text(o.allgemeineNotiz);
  if (note) content.allgemeineNotiz = note;
  return content;
}

export function draftItemCount(content: DraftContent): number {
  return content.patienten.reduce((sum, p) => sum + p.posten.length, 0);
}
