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
// (lib/people.ts `changerText`), the state it left (a status label) and when.
export function changedText(at: string, { by, now }: { by?: string | null; now?: string | null } = {}): string {
  return `Inzwischen geändert${by ? ` von ${by}` : ''}${now ? `: jetzt „${now}“` : ''} (${formatDateTime(at)}).`;
}

// A change that ended something, said as what it did: "Inzwischen von der
// Praxis „…“ storniert (…).".
export function doneText(at: string, done: string, by?: string | null): string {
  return `Inzwischen${by ? ` von ${by}` : ''} ${done} (${formatDateTime(at)}).`;
}

// Who made `version` of a record, from the record's entries in the
// organisation's own trail: each change writes its entry right after it
// stamps the version, before a later change can begin, so the maker is the
// one whose entry is the first later than the version (and the record's
// creation, whose entry comes a moment after its own version, is never taken
// for a later change). None when no entry is later: a partner's change,
// which leaves no entry here. The entries must have been read while the
// record still had this version.
export function makerOf(entries: readonly { actor: string; at: string }[], version: string): string | null {
  let first: { actor: string; at: string } | null = null;
  for (const e of entries) if (isNewer(e.at, version) && (!first || isNewer(first.at, e.at))) first = e;
  return first?.actor ?? null;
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
