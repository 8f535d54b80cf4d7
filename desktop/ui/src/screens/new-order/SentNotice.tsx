// What of a collective order already went out to the practice when a send
// stopped part-way (a refusal, a lost connection): the note and each item
// with its patient, and that the rest stays in the cart for the next send,
// which goes on in the same collective order.
import { IsolatedText } from '../../components';
import { isolated, patientNameParts } from '../../lib/textParts';
import { itemSummaryParts } from './orderItems';
import { hasSent, type BatchProgress } from './sendOrder';

export function restText(left: number): string {
  return left === 1
    ? 'Der übrige Posten bleibt im Warenkorb und geht beim nächsten Senden in dieselbe Sammelanfrage.'
    : `Die übrigen ${left} Posten bleiben im Warenkorb und gehen beim nächsten Senden in dieselbe Sammelanfrage.`;
}

export function SentNotice({ progress, left }: { progress: BatchProgress | null; left: number }) {
  if (!hasSent(progress)) return null;
  return (
    <div data-testid="sent-notice" className="basis-full space-y-1 rounded-lg border border-amber-300 bg-amber-50 px-3 py-2 text-sm text-amber-900">
      <p className="font-medium">Bereits an die Praxis gesendet:</p>
      <ul className="list-disc space-y-0.5 pl-5">
        {progress.note !== null && (
          <li>
            <IsolatedText parts={['Notiz zur gesamten Sammelanfrage: ', isolated(progress.note)]} />
          </li>
        )}
        {progress.sent.map((s) => (
          <li key={s.item.id}>
            <IsolatedText parts={[...patientNameParts(s.lastName, s.firstName), ' · ', ...itemSummaryParts(s.item)]} />
          </li>
        ))}
      </ul>
      {left > 0 && <p>{restText(left)}</p>}
    </div>
  );
}
