// Versions of stored records (their `updated_at`, RFC 3339 UTC texts), what
// an open dialog says when its record changed under it, and the fields a
// person typed, carried over onto a record that changed under them.
import { formatDateTime } from './format';

// Whether `version` is later than `than`. The server makes every new version
// strictly later than the one before, so a version can only be overtaken.
export function isNewer(version: string, than: string): boolean {
  const [a, b] = [Date.parse(version), Date.parse(than)];
  return a !== b && !Number.isNaN(a) && !Number.isNaN(b) ? a > b : version > than;
}

// "Inzwischen geändert" with what the page knows of the change: who made it
// (as "der Praxis"), the state it left (a status label) and when.
export function changedText(at: string, { by, now }: { by?: string | null; now?: string | null } = {}): string {
  return `Inzwischen geändert${by ? ` von ${by}` : ''}${now ? `: jetzt „${now}“` : ''} (${formatDateTime(at)}).`;
}

// The fields both the person and someone else changed, to different values:
// loading the current state keeps the person's, and says which they are.
export function changedBothWays<F extends object>(before: F, mine: F, current: F): (keyof F)[] {
  return (Object.keys(mine) as (keyof F)[]).filter((k) => mine[k] !== before[k] && current[k] !== before[k] && mine[k] !== current[k]);
}

// A field the person changed keeps their value, every other field takes the
// record's current one. So loading the current state keeps what was typed and
// takes in the rest of what someone else saved meanwhile.
export function rebase<F extends object>(before: F, mine: F, current: F): F {
  const out = { ...current };
  for (const key of Object.keys(mine) as (keyof F)[]) {
    if (mine[key] !== before[key]) out[key] = mine[key];
  }
  return out;
}
