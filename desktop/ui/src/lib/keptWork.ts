// What a person typed and has not sent yet (a message draft, a cart, an open
// form), kept while the screen it belongs to is not shown. It lives in the
// page's memory only, never in browser storage, since it holds patient data:
// a reload or the end of the program forgets it, and logging out or another
// user logging in over the page drops it all (`dropAllKeptWork`).
//
// Keys name the screen and the record ("kommunikation.entwurf:<thread id>");
// a value of `undefined` removes the key. A kept value says whether it holds
// typed work (`typed`); where a screen stands (which dialog is open) is kept
// too, but loses nothing when dropped.
//
// `holdsTypedWork` tells whether leaving the page (closing the window or the
// tab) would lose typed work: kept typed work, or a dialog shown with changes
// in its own state (`holdTypedWork`, which every dialog with fields calls
// through `useAskBeforeClosing`).
const kept = new Map<string, { value: unknown; typed: boolean }>();
const shownWithChanges = new Set<object>();

export function keptWork<T>(key: string): T | undefined {
  return kept.get(key)?.value as T | undefined;
}

export function keepWork<T>(key: string, value: T | undefined, typed = true): void {
  if (value === undefined) kept.delete(key);
  else kept.set(key, { value, typed });
}

export function dropAllKeptWork(): void {
  kept.clear();
}

// Marks typed work of a dialog shown now; the function returned takes the
// mark away (the dialog closed, or its changes are gone).
export function holdTypedWork(): () => void {
  const mark = {};
  shownWithChanges.add(mark);
  return () => {
    shownWithChanges.delete(mark);
  };
}

export function holdsTypedWork(): boolean {
  if (shownWithChanges.size > 0) return true;
  for (const { typed } of kept.values()) if (typed) return true;
  return false;
}
