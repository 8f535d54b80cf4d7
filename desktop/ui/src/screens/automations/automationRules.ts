// What the automations screen writes and chooses: the request type of a
// catalogue category, the `items_json` text, the name, the interval and the
// patient preselected in the dialog.
import type { CatalogItemJson, PatientListJson } from '../../api/types';
import { searchCatalog } from '../../lib/catalogSearch';
import { isInsuranceLocked } from '../../lib/requestRules';

export const AUTOMATION_INTERVAL_PRESETS = [
  { label: 'Jede Woche', days: 7 },
  { label: 'Alle 14 Tage', days: 14 },
  { label: 'Monatlich', days: 30 },
] as const;

export const CATALOG_CATEGORY_REQUEST_TYPES: Record<string, string> = {
  medikamente: 'prescription',
  wundversorgung: 'dressing_materials',
  hilfsmittel: 'aids',
  inkontinenz: 'aids',
  ernaehrung: 'other',
  diagnostik: 'other',
};

export function requestTypeOfCategory(kategorie: string): string {
  return Object.prototype.hasOwnProperty.call(CATALOG_CATEGORY_REQUEST_TYPES, kategorie)
    ? CATALOG_CATEGORY_REQUEST_TYPES[kategorie]
    : 'other';
}

export interface AutomationDraftItem {
  id: string; // made in the page, only to remove the item again
  art: string;
  beschreibung: string;
  catalogItemId?: string;
  gewaehlteVariante?: string;
}

// One object per item with its keys in this order; an absent value leaves
// its key out, and the page's own id is never written.
export function itemsJson(items: readonly AutomationDraftItem[]): string {
  return JSON.stringify(
    items.map((i) => ({
      art: i.art,
      beschreibung: i.beschreibung,
      ...(i.catalogItemId !== undefined ? { catalogItemId: i.catalogItemId } : {}),
      ...(i.gewaehlteVariante !== undefined ? { gewaehlteVariante: i.gewaehlteVariante } : {}),
    })),
  );
}

export function automationName(typed: string, items: readonly AutomationDraftItem[]): string {
  return typed.trim() || items.map((i) => i.beschreibung).join(', ');
}

// The interval field: anything that does not read as a whole number of at
// least one day becomes 1.
export function intervalFromInput(text: string): number {
  const n = Math.floor(Number(text));
  return Number.isFinite(n) && n >= 1 ? n : 1;
}

type OfferedPatient = Pick<PatientListJson, 'id' | 'versicherung_status' | 'versicherung_override_grund'>;

export function preselectedPatient(patients: readonly OfferedPatient[], previous: string): string {
  if (patients.some((p) => p.id === previous)) return previous;
  return (patients.find((p) => !isInsuranceLocked(p)) ?? patients[0])?.id ?? '';
}

export const MAX_HITS = 30;

// The picker's rows: one per variant of every matching item, in catalogue
// order, at most MAX_HITS of them.
export function pickerHits(catalogue: readonly CatalogItemJson[], query: string) {
  return searchCatalog(catalogue, undefined, query).slice(0, MAX_HITS);
}
