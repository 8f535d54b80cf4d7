// What a write is sent as, and the keys of writes not yet done.
//
// Every API method that writes takes its `Write` as its last argument: the
// Idempotency-Key its action chose for it and, for a save of a record the
// page showed, the version (`updated_at`) the save was made from. The key
// travels with the call, never beside it, so it holds however long a
// method waits before it starts its request.
//
// `WriteKeys` hands out one key for each thing a write stands for (a file, an
// order item, a part of an action): the same thing asks for the same key
// until it is let go, so that sending it again after a failure, its answer
// lost, is not taken for a new write.
import { newUuid } from './uuid';

export interface Write {
  readonly key: string;
  readonly version?: string;
}

// A write of its own, which no action sends again.
export const newWrite = (version?: string): Write => (version === undefined ? { key: newUuid() } : { key: newUuid(), version });

export class WriteKeys<T> {
  private readonly keys = new Map<T, string>();

  // The write for `thing`, made from `version` where it saves a shown record.
  of(thing: T, version?: string): Write {
    let key = this.keys.get(thing);
    if (key === undefined) this.keys.set(thing, (key = newUuid()));
    return version === undefined ? { key } : { key, version };
  }

  // The write for `thing` is done: its next one is a new write.
  done(thing: T): void {
    this.keys.delete(thing);
  }
}
