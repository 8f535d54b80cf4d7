// One patient of the cart: the request types to add, the form of the chosen
// type, and the items added so far. Its place in the cart changes by dragging
// or, from the keyboard, by the buttons up and down.
import { useEffect, useRef, useState } from 'react';
import { ArrowDown, ArrowUp, GripVertical, X } from 'lucide-react';
import { Badge, Button, Card, IsolatedText, PatientLabel } from '../../components';
import type { DraftItem, DraftPatient } from '../../lib/draft';
import { labelOf, REQUEST_TYPE_LABELS } from '../../lib/labels';
import { actionOn, patientNameText } from '../../lib/textParts';
import { CatalogPicker } from './CatalogPicker';
import { FollowUpForm } from './FollowUpForm';
import { CATALOG_CATEGORY, REQUEST_TYPES, TYPES_WITH_QUANTITY, itemSummary, itemSummaryParts } from './orderItems';
import { TransportForm } from './TransportForm';
import type { NewOrder } from './useNewOrder';

const MOVE_BUTTON = 'rounded p-1 text-slate-500 hover:bg-slate-100 disabled:opacity-30 focus-visible:outline focus-visible:outline-2 focus-visible:outline-blue-600';

export function PatientOrderCard({ patient, order, index }: { patient: DraftPatient; order: NewOrder; index: number }) {
  const [type, setType] = useState<string | null>(null);
  const last = index === order.cart.length - 1;
  const up = useRef<HTMLButtonElement>(null);
  const down = useRef<HTMLButtonElement>(null);
  // The card moved by its button keeps the focus there (or on the other
  // button once it reached an end), so a person can press again.
  const moving = useRef<'up' | 'down' | null>(null);
  useEffect(() => {
    const pressed = moving.current;
    moving.current = null;
    if (!pressed) return;
    const [same, other] = pressed === 'up' ? [up.current, down.current] : [down.current, up.current];
    (same?.disabled ? other : same)?.focus();
  }, [index]);
  const move = (direction: 'up' | 'down') => {
    moving.current = direction;
    order.cartOps.move(index, direction === 'up' ? index - 1 : index + 1);
  };
  const add = (items: DraftItem[]) => order.cartOps.addItems(patient.patientId, items);
  const close = () => setType(null);
  // A form closed (its items added, or cancelled) leaves the focus on the
  // button that opened it, not on the page's body with the form gone.
  const types = useRef<HTMLDivElement>(null);
  const opened = useRef<string | null>(null);
  useEffect(() => {
    const was = opened.current;
    opened.current = type;
    if (type !== null || was === null) return;
    const at = document.activeElement;
    if (at && at !== document.body) return;
    types.current?.querySelectorAll<HTMLElement>('button')[REQUEST_TYPES.indexOf(was)]?.focus();
  }, [type]);
  const note = type ? order.acceptanceNotes[type] : undefined;
  // Each card has the same buttons; their names say whose card it is.
  const name = patientNameText(patient.lastName, patient.firstName);
  const upName = actionOn('Nach oben verschieben', name);
  const downName = actionOn('Nach unten verschieben', name);

  return (
    <Card
      title={<PatientLabel lastName={patient.lastName} firstName={patient.firstName} />}
      actions={
        <div className="flex items-center gap-2">
          <GripVertical aria-hidden className="h-4 w-4 cursor-grab text-slate-400" />
          <button ref={up} type="button" aria-label={upName} title={upName} disabled={index === 0} onClick={() => move('up')} className={MOVE_BUTTON}>
            <ArrowUp aria-hidden className="h-4 w-4" />
          </button>
          <button ref={down} type="button" aria-label={downName} title={downName} disabled={last} onClick={() => move('down')} className={MOVE_BUTTON}>
            <ArrowDown aria-hidden className="h-4 w-4" />
          </button>
          <Button variant="ghost" className="px-2 py-1 text-sm" of={name} onClick={() => order.cartOps.removePatient(patient.patientId)}>
            Entfernen
          </Button>
        </div>
      }
    >
      <div ref={types} className="flex flex-wrap gap-2">
        {REQUEST_TYPES.map((t) => (
          <Button
            key={t}
            variant={type === t ? 'primary' : 'secondary'}
            aria-pressed={type === t}
            of={name}
            className="px-3 py-1 text-sm"
            onClick={() => setType(type === t ? null : t)}
          >
            + {labelOf(REQUEST_TYPE_LABELS, t)}
          </Button>
        ))}
      </div>
      {type && (
        <div className="mt-4 space-y-3 rounded-lg border border-slate-200 bg-slate-50 p-4">
          {typeof note === 'string' && note && (
            <p className="rounded bg-amber-50 px-3 py-2 text-sm text-amber-900">
              {`Hinweis der Praxis zu „${labelOf(REQUEST_TYPE_LABELS, type)}": `}
              <bdi>{note}</bdi>
            </p>
          )}
          {type === 'follow_up' ? (
            <FollowUpForm onAdd={add} onCancel={close} />
          ) : type === 'transport' ? (
            <TransportForm onAdd={add} onCancel={close} />
          ) : (
            <CatalogPicker
              key={type}
              art={type}
              patient={patient}
              category={CATALOG_CATEGORY[type]}
              withQuantity={TYPES_WITH_QUANTITY.has(type)}
              onAdd={add}
              onClose={close}
            />
          )}
        </div>
      )}
      {patient.posten.length > 0 && (
        <div className="mt-4">
          <h3 className="mb-2 text-xs font-semibold uppercase tracking-wide text-slate-500">Bereits hinzugefügt</h3>
          <ul className="space-y-1">
            {patient.posten.map((item) => {
              const text = itemSummary(item);
              return (
                <li key={item.id} className="flex items-center gap-2 rounded border border-slate-200 bg-white px-3 py-1.5 text-sm">
                  <IsolatedText className="min-w-0 flex-1" parts={itemSummaryParts(item)} />
                  {item.urgency === 'urgent' && <Badge tone="red">Dringend</Badge>}
                  <button
                    type="button"
                    aria-label={`${text} entfernen`}
                    onClick={() => order.cartOps.removeItem(patient.patientId, item.id)}
                    className="rounded p-1 hover:bg-slate-100 focus-visible:outline focus-visible:outline-2 focus-visible:outline-blue-600"
                  >
                    <X aria-hidden className="h-3.5 w-3.5" />
                  </button>
                </li>
              );
            })}
          </ul>
        </div>
      )}
    </Card>
  );
}
