// The Idempotency-Keys of writes not yet done, one for each thing a write
// stands for (a file, an order item, a part of an action): the same thing
// asks for the same key until it is let go, so that sending it again after
// a failure, its answer lost, is not taken for a new write.
import { newUuid } from './uuid';

export class WriteKeys<T> {
  private readonly keys = new Map<T, string>();

  of(thing: T): string {
    let key = this.keys.get(thing);
    if (key === undefined) this.keys.set(thing, (key = newUuid()));
    return key;
  }

  // The write for `thing` is done: its next one is a new write.
  done(thing: T): void {
    this.keys.delete(thing);
  }
}
