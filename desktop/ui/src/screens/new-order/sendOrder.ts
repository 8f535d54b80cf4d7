// Sending a collective order: the batch note first (when there is one), then
// one request per item in cart order, all with one batch id. Each step the
// server took is reported at once, so an item leaves the cart as it goes;
// after a refusal a second attempt continues in the same batch with what is
// left, and the note, already stored, is not sent again. The note and each
// item carry an Idempotency-Key of their own, the same in every attempt: an
// item whose answer was lost stays in the cart, and sending it again gets
// the answer it had instead of ordering it twice.
import { batchNoteApi, requestsApi } from '../../api';
import type { DraftItem, DraftPatient } from '../../lib/draft';
import { newUuid } from '../../lib/uuid';
import { requestBodyOf } from './orderItems';

export const SEND_FAILED = 'Sammelanfrage konnte nicht versendet werden.';
export const NO_ITEMS = 'Bitte mindestens eine Leistung hinzufügen.';

// An item that went out, with the patient it went out for.
export interface SentItem {
  lastName: string;
  firstName: string;
  item: DraftItem;
}

// What the attempts at one collective order have sent so far: the note as
// it went out (null while it has not), and the items in the order they went;
// and the key of each write, by item id (`NOTE_KEY` for the note).
export interface BatchProgress {
  batchId: string;
  note: string | null;
  sent: SentItem[];
  keys: Readonly<Record<string, string>>;
}

const NOTE_KEY = 'notiz';

// The order's progress so far, with a key for the note and for each item of
// the cart that has none yet.
export function startBatch(previous: BatchProgress | null, cart: readonly DraftPatient[]): BatchProgress {
  const batch = previous ?? { batchId: newUuid(), note: null, sent: [], keys: {} };
  const keys = { ...batch.keys };
  for (const id of [NOTE_KEY, ...cart.flatMap((p) => p.posten.map((i) => i.id))]) keys[id] ??= newUuid();
  return { ...batch, keys };
}

export const hasSent = (progress: BatchProgress | null): progress is BatchProgress =>
  progress !== null && (progress.note !== null || progress.sent.length > 0);

export interface SendSteps {
  noteSent(note: string): void;
  itemSent(patient: DraftPatient, item: DraftItem): void;
}

export async function sendCollectiveOrder(
  partnerId: string,
  cart: readonly DraftPatient[],
  note: string,
  progress: BatchProgress,
  steps: SendSteps,
): Promise<void> {
  const trimmed = note.trim();
  if (trimmed && progress.note === null) {
    await batchNoteApi.set(progress.batchId, trimmed, { key: progress.keys[NOTE_KEY] });
    steps.noteSent(trimmed);
  }
  for (const patient of cart) {
    for (const item of patient.posten) {
      await requestsApi.create(requestBodyOf(partnerId, patient, item, progress.batchId), { key: progress.keys[item.id] });
      steps.itemSent(patient, item);
    }
  }
}

export function withoutItem(cart: readonly DraftPatient[], patientId: string, itemId: string): DraftPatient[] {
  return cart.map((p) => (p.patientId === patientId ? { ...p, posten: p.posten.filter((i) => i.id !== itemId) } : p));
}
