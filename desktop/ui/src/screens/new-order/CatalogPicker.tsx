// Picks items from the catalogue for one patient and one request type:
// suggestions without a query, hits per variant with one; arrow keys move the
// highlight, Enter toggles the highlighted entry, Escape closes the picker.
// Adding keeps the picker open for the next items.
import { useId, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import type { CatalogItemJson, MedicationView } from '../../api/types';
import { Button, Chip, IsolatedText, LoadingText, SearchInput, SelectField, TextField, useMissingHint } from '../../components';
import { hitParts, planMedicationLabel, planMedicationParts, searchCatalog, suggestionSections, type CatalogHit } from '../../lib/catalogSearch';
import type { DraftItem, DraftPatient } from '../../lib/draft';
import { formatRelative } from '../../lib/format';
import { newUuid } from '../../lib/uuid';
import { REORDER_REASONS } from './orderItems';
import { UrgencyChoice } from './UrgencyChoice';
import { useCatalogPicker, useOrderedBefore } from './useCatalogPicker';

// One line the highlight can stand on.
type Entry = { kind: 'hit'; hit: CatalogHit } | { kind: 'plan'; med: MedicationView };
const NO_CATALOG: readonly CatalogItemJson[] = [];
const entryKey = (e: Entry) => (e.kind === 'hit' ? e.hit.key : 'plan:' + e.med.id);

export const NOTHING_CHOSEN = 'Bitte wählen Sie einen Treffer oder tragen Sie einen Freitext ein.';

export function CatalogPicker({
  art,
  patient,
  category,
  withQuantity,
  onAdd,
  onClose,
}: {
  art: string;
  patient: DraftPatient;
  category: string | undefined;
  withQuantity: boolean;
  onAdd: (items: DraftItem[]) => void;
  onClose: () => void;
}) {
  const listId = useId();
  const data = useCatalogPicker(patient, category);
  const picker = useRef<HTMLDivElement>(null);
  const [query, setQuery] = useState('');
  const [highlight, setHighlight] = useState(-1);
  const [hits, setHits] = useState<Map<string, CatalogHit>>(new Map());
  const [plan, setPlan] = useState<Map<string, MedicationView>>(new Map());
  const ordered = useOrderedBefore(patient);
  const orderedAt = ordered.orderedAt;
  const [freeText, setFreeText] = useState('');
  const [reason, setReason] = useState('');
  const [note, setNote] = useState('');
  const [quantity, setQuantity] = useState('');
  const [urgency, setUrgency] = useState('normal');

  const catalog = data.data?.catalog ?? NO_CATALOG;
  const searching = query.trim() !== '';
  const found = useMemo(() => searchCatalog(catalog, category, query), [catalog, category, query]);
  const sections = useMemo(
    () => (data.data ? suggestionSections(catalog, { patient: data.data.patient, favorites: data.data.favorites, practice: data.data.practice }) : []),
    [catalog, data.data],
  );
  const planMeds = category === 'medikamente' ? (data.data?.plan ?? []) : [];
  const entries: Entry[] = searching
    ? found.map((hit) => ({ kind: 'hit', hit }))
    : [...sections.flatMap((s) => s.hits.map((hit): Entry => ({ kind: 'hit', hit }))), ...planMeds.map((med): Entry => ({ kind: 'plan', med }))];
  const active = highlight >= 0 && highlight < entries.length ? entries[highlight] : null;

  function toggleHit(hit: CatalogHit) {
    const next = new Map(hits);
    if (next.has(hit.key)) {
      next.delete(hit.key);
    } else {
      next.set(hit.key, hit);
      ordered.ask(hit.key, hit.item.id);
    }
    setHits(next);
  }

  function togglePlan(med: MedicationView) {
    const next = new Map(plan);
    if (next.has(med.id)) next.delete(med.id);
    else next.set(med.id, med);
    setPlan(next);
  }

  const toggle = (e: Entry) => (e.kind === 'hit' ? toggleHit(e.hit) : togglePlan(e.med));
  const isChosen = (e: Entry) => (e.kind === 'hit' ? hits.has(e.hit.key) : plan.has(e.med.id));

  function onKeys(e: KeyboardEvent) {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      if (entries.length === 0) return;
      const step = e.key === 'ArrowDown' ? 1 : -1;
      setHighlight((h) => (h < 0 ? (step > 0 ? 0 : entries.length - 1) : (h + step + entries.length) % entries.length));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      if (active) toggle(active);
    }
  }

  const count = hits.size + plan.size + (freeText.trim() ? 1 : 0);
  const why = useMissingHint(count === 0 ? NOTHING_CHOSEN : null);

  function add() {
    const shared = {
      art,
      urgency,
      menge: withQuantity ? quantity : undefined,
      grund: withQuantity ? reason : undefined,
      notiz: withQuantity ? note.trim() : undefined,
    };
    const items: DraftItem[] = [
      ...[...plan.values()].map((m) => ({ ...shared, id: newUuid(), beschreibung: planMedicationLabel(m) })),
      ...[...hits.values()].map((h) => ({
        ...shared,
        id: newUuid(),
        beschreibung: h.label,
        catalogItemId: h.item.id,
        gewaehlteVariante: h.variant ?? undefined,
      })),
      ...(freeText.trim() ? [{ ...shared, id: newUuid(), beschreibung: freeText.trim() }] : []),
    ];
    onAdd(items);
    setHits(new Map());
    setPlan(new Map());
    ordered.clear();
    setFreeText('');
    setReason('');
    setNote('');
    setQuantity('');
    setQuery('');
    setHighlight(-1);
    // The button pressed turns off with nothing left to add: the focus goes
    // back to the search, for the next item, not to the page's body.
    picker.current?.querySelector<HTMLElement>('[role=combobox]')?.focus();
  }

  const option = (e: Entry, index: number) => {
    const key = entryKey(e);
    const chosen = isChosen(e);
    return (
      <li
        key={key}
        id={`${listId}-${index}`}
        role="option"
        aria-selected={chosen}
        onMouseDown={(ev) => ev.preventDefault()}
        onClick={() => {
          setHighlight(index);
          toggle(e);
        }}
        className={`flex cursor-pointer items-center justify-between gap-3 rounded px-3 py-1.5 text-sm ${
          index === highlight ? 'bg-blue-100' : 'hover:bg-slate-100'
        } ${chosen ? 'font-semibold text-blue-800' : 'text-slate-800'}`}
      >
        {e.kind === 'hit' ? (
          <>
            <span>
              <IsolatedText parts={hitParts(e.hit)} />
            </span>
            {e.hit.item.wirkstoff && <span className="text-xs text-slate-500">{e.hit.item.wirkstoff}</span>}
          </>
        ) : (
          <>
            <span>
              <IsolatedText parts={planMedicationParts(e.med)} />
            </span>
            {e.med.dosierung && <span className="text-xs text-slate-500">{e.med.dosierung}</span>}
          </>
        )}
      </li>
    );
  };

  let index = 0;
  const warnings = [...hits.values()].filter((h) => orderedAt[h.key]);

  return (
    <div
      ref={picker}
      className="space-y-3"
      onKeyDown={(e) => {
        if (e.key === 'Escape' && !e.defaultPrevented) {
          e.preventDefault();
          onClose();
        }
      }}
    >
      <SearchInput
        value={query}
        onChange={(q) => {
          setQuery(q);
          setHighlight(-1);
        }}
        placeholder="Medikament, Material oder Hilfsmittel suchen …"
        role="combobox"
        aria-expanded={entries.length > 0}
        aria-controls={listId}
        aria-activedescendant={active ? `${listId}-${highlight}` : undefined}
        aria-autocomplete="list"
        autoFocus
        onKeyDown={onKeys}
      />
      {data.loading && !data.data ? (
        <LoadingText />
      ) : (
        <div id={listId} role="listbox" aria-label="Katalog" aria-multiselectable className="max-h-72 overflow-auto rounded-lg border border-slate-200 bg-white p-1">
          {searching ? (
            found.length === 0 ? (
              <p className="px-3 py-2 text-sm text-slate-500">Kein Katalog-Treffer — unten als Freitext eintragen.</p>
            ) : (
              <ul>{entries.map((e) => option(e, index++))}</ul>
            )
          ) : sections.length === 0 && planMeds.length === 0 ? (
            <p className="px-3 py-2 text-sm text-slate-500">Tippen, um den Katalog zu durchsuchen.</p>
          ) : (
            <>
              {sections.map((s) => (
                <div key={s.title} role="group" aria-label={s.title}>
                  <div className="px-3 pt-2 text-xs font-semibold text-slate-500">{s.title}</div>
                  <ul>{s.hits.map((hit) => option({ kind: 'hit', hit }, index++))}</ul>
                </div>
              ))}
              {planMeds.length > 0 && (
                <div role="group" aria-label="💊 Aktueller Medikamentenplan">
                  <div className="px-3 pt-2 text-xs font-semibold text-slate-500">💊 Aktueller Medikamentenplan</div>
                  <ul>{planMeds.map((med) => option({ kind: 'plan', med }, index++))}</ul>
                </div>
              )}
            </>
          )}
        </div>
      )}
      {warnings.map((h) => (
        <p key={h.key} role="status" className="rounded bg-amber-50 px-3 py-1.5 text-sm text-amber-900">
          <bdi>{h.item.name}</bdi>
          {` wurde ${formatRelative(orderedAt[h.key])} bereits angefordert.`}
        </p>
      ))}
      {(hits.size > 0 || plan.size > 0) && (
        <div className="flex flex-wrap gap-1">
          {[...plan.values()].map((m) => (
            <Chip key={m.id} tone="violet" onRemove={() => togglePlan(m)} removeLabel={`${planMedicationLabel(m)} entfernen`}>
              <IsolatedText parts={planMedicationParts(m)} />
            </Chip>
          ))}
          {[...hits.values()].map((h) => (
            <Chip key={h.key} tone="blue" onRemove={() => toggleHit(h)} removeLabel={`${h.label} entfernen`}>
              <IsolatedText parts={hitParts(h)} />
            </Chip>
          ))}
        </div>
      )}
      <TextField label="Im Katalog nicht gefunden? Freitext eintragen" value={freeText} onChange={setFreeText} />
      {withQuantity && (
        <div className="grid gap-3 md:grid-cols-3">
          <SelectField
            label="Grund (optional)"
            value={reason}
            onChange={setReason}
            empty="—"
            options={REORDER_REASONS.map((r) => ({ value: r, label: r }))}
          />
          <TextField label="Notiz zu dieser Position (optional)" value={note} onChange={setNote} />
          <TextField
            label="Menge"
            value={quantity}
            onChange={(v) => setQuantity(v.replace(/\D/g, ''))}
            inputMode="numeric"
            type="text"
          />
        </div>
      )}
      <UrgencyChoice value={urgency} onChange={setUrgency} />
      <div className="flex justify-end gap-2">
        {why.hint}
        <Button variant="secondary" onClick={onClose}>
          Abbrechen
        </Button>
        <Button disabled={why.off} aria-describedby={why.describedBy} onClick={add}>
          Hinzufügen ({count})
        </Button>
      </div>
    </div>
  );
}
