// The cart: one card per patient (reordered by dragging or its buttons), the note for the
// whole collective order, saving and sending.
import { useState } from 'react';
import { ActionError, Button, TextAreaField, useMissingHint } from '../../components';
import { draftItemCount } from '../../lib/draft';
import { PatientOrderCard } from './PatientOrderCard';
import { SentNotice } from './SentNotice';
import { NO_ITEMS } from './sendOrder';
import type { NewOrder } from './useNewOrder';

export function CartStep({ order }: { order: NewOrder }) {
  const [dragged, setDragged] = useState<number | null>(null);
  const { cart } = order;
  const items = draftItemCount({ patienten: cart });
  const why = useMissingHint(cart.length > 0 && items === 0 ? NO_ITEMS : null);
  return (
    <section className="space-y-4">
      <div className="flex flex-wrap items-center justify-between gap-2">
        <h2 className="text-lg font-semibold text-slate-900">Sammelanfrage zusammenstellen</h2>
        <Button variant="secondary" onClick={order.addPatients}>
          + Patient hinzufügen
        </Button>
      </div>
      {cart.length === 0 ? (
        <p className="rounded-lg border border-dashed border-slate-300 p-6 text-center text-sm text-slate-500">Keine Patienten mehr im Warenkorb.</p>
      ) : (
        <ul className="space-y-3">
          {cart.map((patient, index) => (
            <li
              key={patient.patientId}
              draggable
              onDragStart={(e) => {
                setDragged(index);
                e.dataTransfer.effectAllowed = 'move';
                e.dataTransfer.setData('text/plain', patient.patientId);
              }}
              onDragOver={(e) => {
                if (dragged !== null) e.preventDefault();
              }}
              onDrop={(e) => {
                e.preventDefault();
                if (dragged !== null) order.cartOps.move(dragged, index);
                setDragged(null);
              }}
              onDragEnd={() => setDragged(null)}
              className={dragged === index ? 'opacity-50' : ''}
            >
              <PatientOrderCard patient={patient} order={order} index={index} />
            </li>
          ))}
        </ul>
      )}
      {cart.length > 0 && (
        <TextAreaField
          label="Notiz zur gesamten Sammelanfrage"
          value={order.note}
          onChange={order.setNote}
          placeholder="z. B. Frau Berger ist ab dem 20.12. für zwei Wochen im Urlaub — bitte die Rezepte vorher ausstellen."
        />
      )}
      {cart.length > 0 && (
        <p className="text-sm text-slate-500">
          Wenn Sie diese Seite verlassen, bleibt der Warenkorb bis zur Abmeldung erhalten; als Entwurf gespeichert bleibt er
          auch danach.
        </p>
      )}
      {/* The refusal of saving or sending (a practice's deadline or limit, in
          the server's words) stands beside the two buttons, and with it what
          of the order went out before it. */}
      <footer data-sticky="" className="sticky bottom-0 flex flex-wrap items-center justify-between gap-3 rounded-lg border border-slate-200 bg-white px-4 py-3 shadow-sm">
        <ActionError message={order.error} className="basis-full" />
        <SentNotice progress={order.progress} left={items} />
        <span className="text-sm text-slate-600">
          {cart.length} Patient(en) · {items} Posten insgesamt
        </span>
        <div className="flex gap-2">
          <Button variant="secondary" disabled={order.busy.size > 0 || cart.length === 0} onClick={order.saveDraft}>
            Als Entwurf speichern
          </Button>
          <Button disabled={order.busy.size > 0 || items === 0} aria-describedby={why.describedBy} onClick={order.send}>
            {order.busy.has('send') ? 'Wird gesendet…' : 'Sammelanfrage senden'}
          </Button>
        </div>
        {why.hint && <div className="basis-full">{why.hint}</div>}
      </footer>
    </section>
  );
}
