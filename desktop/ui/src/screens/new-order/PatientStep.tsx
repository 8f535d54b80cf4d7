// The practice's patients to choose from; a locked patient opens the lock
// dialog instead of being selected.
import { useState } from 'react';
import { History, Star } from 'lucide-react';
import type { PatientListJson } from '../../api/types';
import { ActionError, Button, Chip, EmptyState, ErrorBox, InsuranceBadges, LoadingText, PagedList, PatientLabel, SearchInput, useMissingHint } from '../../components';
import { formatDate } from '../../lib/format';
import type { NewOrder } from './useNewOrder';
import { PATIENT_CHOICES, listPatients, type PatientChoice } from './patientChoice';

export const NO_PATIENT_CHOSEN = 'Bitte wählen Sie mindestens einen Patienten aus.';

export function PatientStep({ order, onCancel }: { order: NewOrder; onCancel: () => void }) {
  const [query, setQuery] = useState('');
  const why = useMissingHint(order.selected.size === 0 ? NO_PATIENT_CHOSEN : null);
  const [choice, setChoice] = useState<PatientChoice>('alle');
  const { patients } = order;
  const shown = listPatients(patients.data ?? [], query, choice);

  return (
    <section className="space-y-3">
      <div className="flex flex-wrap items-center justify-between gap-2">
        <div>
          <h2 className="text-lg font-semibold text-slate-900">Patienten auswählen</h2>
          <p className="text-sm text-slate-500">{order.partner?.name}</p>
        </div>
        {order.partners.length > 1 && (
          <Button variant="ghost" onClick={order.changePartner}>
            Praxis ändern
          </Button>
        )}
      </div>
      <div className="flex flex-wrap items-center gap-3">
        <div className="min-w-64 flex-1">
          <SearchInput value={query} onChange={setQuery} placeholder="Patient suchen…" />
        </div>
        <div role="group" aria-label="Auswahl" className="flex flex-wrap gap-1">
          {PATIENT_CHOICES.map((c) => (
            <Chip key={c.key} selected={choice === c.key} onClick={() => setChoice(c.key)}>
              {c.label}
            </Chip>
          ))}
        </div>
      </div>
      {/* Only the chosen practice's own list is offered: while it loads after
          a change of practice, or when its load failed, the previous
          practice's patients stay out of reach. */}
      {patients.loading ? (
        <LoadingText />
      ) : patients.error ? (
        <ErrorBox message={patients.error} onRetry={() => void patients.reload()} />
      ) : shown.length === 0 ? (
        <EmptyState
          title="Keine gemeinsamen Patienten"
          hint={'Werden unter dem Menüpunkt „Patienten" angelegt und dieser Praxis dort zugeordnet.'}
        />
      ) : (
        // Another search starts at its first page.
        <PagedList key={`${choice}\n${query}`} items={shown} label="Patienten">
          {(rows) => (
            <ul className="divide-y divide-slate-100 rounded-lg border border-slate-200 bg-white">
              {rows.map((p) => (
                <PatientPickRow key={p.id} patient={p} order={order} />
              ))}
            </ul>
          )}
        </PagedList>
      )}
      {/* Stays at the window's foot while the list scrolls, so a failed star or
          repetition shows its text wherever the row was. */}
      <footer data-sticky="" className="sticky bottom-0 space-y-2 rounded-lg border border-slate-200 bg-white px-4 py-3 shadow-sm">
        <ActionError message={order.error} />
        <div className="flex justify-between gap-2">
          <Button variant="secondary" onClick={onCancel}>
            Abbrechen
          </Button>
          <Button disabled={why.off} aria-describedby={why.describedBy} onClick={() => order.setStep('uebernehmen')}>
            Weiter ({order.selected.size} ausgewählt)
          </Button>
        </div>
        {why.hint}
      </footer>
    </section>
  );
}

function PatientPickRow({ patient: p, order }: { patient: PatientListJson; order: NewOrder }) {
  const name = `${p.last_name}, ${p.first_name}`;
  return (
    <li className="flex flex-wrap items-center gap-3 px-4 py-2.5 hover:bg-slate-50">
      <label className="flex min-w-0 flex-1 cursor-pointer items-center gap-3">
        <input type="checkbox" className="h-4 w-4" checked={order.selected.has(p.id)} onChange={() => order.togglePatient(p)} />
        <span className="min-w-0">
          <span className="flex flex-wrap items-center gap-2">
            <PatientLabel className="font-medium text-slate-900" lastName={p.last_name} firstName={p.first_name} />
            {p.open_request_count > 0 && <Chip tone="blue">{p.open_request_count} offen</Chip>}
            <InsuranceBadges patient={p} />
          </span>
          <span className="block text-xs text-slate-500">geb. {formatDate(p.dob)}</span>
        </span>
      </label>
      {p.last_request_at && (
        <Button variant="ghost" className="px-2 py-1 text-xs" disabled={order.busy.has('repeat')} onClick={() => order.repeatLastOrder(p)}>
          <History aria-hidden className="h-3.5 w-3.5" />
          Letzte Bestellung wiederholen
        </Button>
      )}
      <button
        type="button"
        title="Favorit"
        aria-label={`Favorit: ${name}`}
        aria-pressed={p.is_favorite}
        onClick={() => order.toggleFavorite(p)}
        className="rounded p-1 focus-visible:outline focus-visible:outline-2 focus-visible:outline-blue-600"
      >
        <Star aria-hidden className={`h-4 w-4 ${p.is_favorite ? 'fill-amber-400 text-amber-500' : 'text-slate-300'}`} />
      </button>
    </li>
  );
}
