// The positions of a new automation: items picked from the catalogue, or a
// free position of a chosen type written by hand.
import { useEffect, useState } from 'react';
import { Badge, Button, SearchInput } from '../../components';
import { INPUT } from '../../components/Fields';
import { labelOf, REQUEST_TYPE_LABELS } from '../../lib/labels';
import { newUuid } from '../../lib/uuid';
import { pickerHits, requestTypeOfCategory, type AutomationDraftItem } from './automationRules';
import { useCatalogue } from './useNewAutomation';

const FREE_TYPES = Object.entries(REQUEST_TYPE_LABELS).filter(([value]) => value !== 'follow_up');

export function AutomationItemPicker({
  onAdd,
  onTyped,
}: {
  onAdd: (item: AutomationDraftItem) => void;
  // Whether a free position is typed and not added yet.
  onTyped: (typed: boolean) => void;
}) {
  const catalogue = useCatalogue();
  const [query, setQuery] = useState('');
  const [freeType, setFreeType] = useState('prescription');
  const [freeText, setFreeText] = useState('');
  const typed = freeText !== '';
  useEffect(() => {
    onTyped(typed);
  }, [typed, onTyped]);
  const hits = pickerHits(catalogue, query);
  return (
    <div className="space-y-2">
      <SearchInput placeholder="Medikament, Wirkstoff oder Handelsname suchen…" value={query} onChange={setQuery} />
      {hits.length > 0 && (
        <ul className="max-h-60 divide-y divide-slate-100 overflow-auto rounded-lg border border-slate-200" aria-label="Katalogtreffer">
          {hits.map((h) => {
            const art = requestTypeOfCategory(h.item.kategorie);
            return (
              <li key={h.key}>
                <button
                  type="button"
                  className="flex w-full items-center justify-between gap-2 px-3 py-2 text-left text-sm hover:bg-slate-50"
                  onClick={() => {
                    onAdd({
                      id: newUuid(),
                      art,
                      beschreibung: h.label,
                      catalogItemId: h.item.id,
                      ...(h.variant !== null ? { gewaehlteVariante: h.variant } : {}),
                    });
                    setQuery('');
                  }}
                >
                  <span>{h.label}</span>
                  <Badge tone="slate">{labelOf(REQUEST_TYPE_LABELS, art)}</Badge>
                </button>
              </li>
            );
          })}
        </ul>
      )}
      <div className="flex gap-2">
        <select className={`${INPUT} w-44`} aria-label="Art der Position" value={freeType} onChange={(e) => setFreeType(e.target.value)}>
          {FREE_TYPES.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
        <input
          className={INPUT}
          aria-label="Freie Position"
          placeholder="Nicht im Katalog? Hier eintragen…"
          value={freeText}
          onChange={(e) => setFreeText(e.target.value)}
        />
        <Button
          variant="secondary"
          title={freeText.trim() ? undefined : 'Bitte zuerst eine Position eintragen.'}
          disabled={!freeText.trim()}
          onClick={() => {
            onAdd({ id: newUuid(), art: freeType, beschreibung: freeText.trim() });
            setFreeText('');
          }}
        >
          Hinzufügen
        </Button>
      </div>
    </div>
  );
}
