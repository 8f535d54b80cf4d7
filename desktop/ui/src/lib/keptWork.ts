// What a person typed and has not sent yet (a message draft, a cart, an open
// form), kept while the screen it belongs to is not shown. It lives in the
// page's memory only, never in browser storage, since it holds patient data:
// a reload or the end of the program forgets it, and logging out or another
// user logging in over the page drops it all (`dropAllKeptWork`).
//
// Keys name the screen and the record ("kommunikation.entwurf:<thread id>");
// a value of `undefined` removes the key.
const kept = new Map<string, unknown>();

export function keptWork<T>(key: string): T | undefined {
  return kept.get(key) as T | undefined;
}

export function keepWork<T>(key: string, value: T | undefined): void {
  if (value === undefined) kept.delete(key);
  else kept.set(key, value);
}

export function dropAllKeptWork(): void {
  kept.clear();
}
