// Sending a collective order: the batch note first (when there is one), then
// one request per item in cart order, all with one batch id. Each item that
// the server took is reported at once, so it leaves the cart; after a refusal
// a second attempt continues in the same batch with what is left, and the
// note, already stored, is not sent again.
import { batchNoteApi, requestsApi } from '../../api';
import type { DraftPatient } from '../../lib/draft';
import { newUuid } from '../../lib/uuid';
import { requestBodyOf } from './orderItems';

export const SEND_FAILED = 'Sammelanfrage konnte nicht versendet werden.';
export const NO_ITEMS = 'Bitte mindestens eine Leistung hinzufügen.';

// What an earlier, interrupted attempt already did.
export interface BatchProgress {
  batchId: string;
  noteSent: boolean;
}

export function startBatch(previous: BatchProgress | null): BatchProgress {
  return previous ?? { batchId: newUuid(), noteSent: false };
}

export async function sendCollectiveOrder(
  partnerId: string,
  cart: readonly DraftPatient[],
  note: string,
  progress: BatchProgress,
  onSent: (patientId: string, itemId: string) => void,
): Promise<void> {
  const trimmed = note.trim();
  if (trimmed && !progress.noteSent) {
    await batchNoteApi.set(progress.batchId, trimmed);
    progress.noteSent = true;
  }
  for (const patient of cart) {
    for (const item of patient.posten) {
      await requestsApi.create(requestBodyOf(partnerId, patient, item, progress.batchId));
      onSent(patient.patientId, item.id);
    }
  }
}

export function withoutItem(cart: readonly DraftPatient[], patientId: string, itemId: string): DraftPatient[] {
  return cart.map((p) => (p.patientId === patientId ? { ...p, posten: p.posten.filter((i) => i.id !== itemId) } : p));
}
