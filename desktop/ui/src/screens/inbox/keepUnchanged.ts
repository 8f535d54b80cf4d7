// Hands on the objects of the previous answer for entries that did not
// change, matched by id, and the previous list itself when nothing changed.
// Cheaper than drawing every row again after each silent reload.
import { shallowEqual } from '../../lib/shallowEqual';

export function keepUnchanged<T extends { id: string }>(previous: T[] | undefined, next: T[]): T[] {
  if (!previous || previous === next) return next;
  const byId = new Map(previous.map((item) => [item.id, item]));
  let same = previous.length === next.length;
  const out = next.map((item, i) => {
    const old = byId.get(item.id);
    if (old && shallowEqual(old, item)) {
      if (previous[i] !== old) same = false;
      return old;
    }
    same = false;
    return item;
  });
  return same ? previous : out;
}
