// Hits and suggestions of the catalogue picker. `handelsnamen` and
// `varianten` are JSON lists in text; a text that is no list counts as empty.
import type { CatalogItemJson, MedicationView, OrderedCatalogItemJson } from '../api/types';
import { foldCase } from './foldCase';
import { joinIsolated, plainText, type TextPart } from './textParts';

export interface CatalogHit {
  key: string; // item id + "::" + variant
  item: CatalogItemJson;
  variant: string | null;
  label: string; // name, a blank and the variant
}

export function textList(json: string | null | undefined): string[] {
  if (!json) return [];
  try {
    const list = JSON.parse(json);
    return Array.isArray(list) ? list.filter((v): v is string => typeof v === 'string') : [];
  } catch {
    return [];
  }
}

export function hitOf(item: CatalogItemJson, variant: string | null): CatalogHit {
  return { key: `${item.id}::${variant ?? ''}`, item, variant, label: variant ? `${item.name} ${variant}` : item.name };
}

function hitsOfItem(item: CatalogItemJson): CatalogHit[] {
  const variants = textList(item.varianten);
  return variants.length ? variants.map((v) => hitOf(item, v)) : [hitOf(item, null)];
}

export function searchCatalog(items: readonly CatalogItemJson[], category: string | undefined, query: string): CatalogHit[] {
  const q = foldCase(query.trim());
  if (!q) return [];
  const contains = (text: string | null | undefined) => !!text && foldCase(text).includes(q);
  return items
    .filter((i) => !category || i.kategorie === category)
    .filter((i) => contains(i.name) || contains(i.wirkstoff) || textList(i.handelsnamen).some(contains))
    .flatMap(hitsOfItem);
}

export interface SuggestionSection {
  title: string;
  hits: CatalogHit[];
}

// What the patient got before: each item with the variants its orders
// chose (the item alone where an order recorded none), items in the order
// of their newest order and their variants likewise; never a variant that
// was not ordered. The favourites stand for their item with its first
// variant. Ids are looked up in the whole catalogue, unknown ones skipped.
export function suggestionSections(
  items: readonly CatalogItemJson[],
  lists: { patient: readonly OrderedCatalogItemJson[]; favorites: readonly string[]; practice: readonly string[] },
): SuggestionSection[] {
  const byId = new Map(items.map((i) => [i.id, i]));
  const distinct = (hits: CatalogHit[]) => hits.filter((h, i) => hits.findIndex((o) => o.key === h.key) === i);
  const firstVariants = (ids: readonly string[]) =>
    distinct(
      ids.flatMap((id) => {
        const item = byId.get(id);
        return item ? [hitOf(item, textList(item.varianten)[0] ?? null)] : [];
      }),
    );
  const itemOrder = [...new Set(lists.patient.map((o) => o.catalog_item_id))];
  const ordered = distinct(
    itemOrder.flatMap((id) => {
      const item = byId.get(id);
      if (!item) return [];
      return lists.patient.filter((o) => o.catalog_item_id === id).map((o) => hitOf(item, o.gewaehlte_variante || null));
    }),
  );
  return [
    { title: '👤 Bereits für diesen Patienten verordnet', hits: ordered },
    { title: '❤️ Meine Favoriten', hits: firstVariants(lists.favorites) },
    { title: '🏥 Praxisfavoriten', hits: firstVariants(lists.practice) },
  ].filter((s) => s.hits.length > 0);
}

// "Ramipril 5 mg": a medication of the patient's plan, name and strength as
// their authors typed them.
export function planMedicationParts(m: Pick<MedicationView, 'name' | 'staerke'>): TextPart[] {
  return joinIsolated([m.name, m.staerke].map((p) => (p && p.trim() ? p : null)), ' ');
}

export const planMedicationLabel = (m: Pick<MedicationView, 'name' | 'staerke'>): string => plainText(planMedicationParts(m));

// A hit as shown: the catalogue entry's name and its variant.
export const hitParts = (h: CatalogHit): TextPart[] => joinIsolated([h.item.name, h.variant], ' ');
