// What the page reads of the server's backups. Each complete snapshot is a
// folder named "snapshot-", its UTC time as "%Y%m%dT%H%M%SZ", "-" and a random
// part (a snapshot still being written bears another name), so its time is
// known from its name alone, also after a restart, when the server no longer
// knows when its last backup succeeded.

// The moment a snapshot folder (a path or a bare name) was made, as an ISO
// text; null for a name that does not carry one.
export function snapshotTime(dir: string): string | null {
  const name = dir.split(/[\\/]/).pop() ?? '';
  const m = /^snapshot-(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z(?:-|$)/.exec(name);
  if (!m) return null;
  const [year, month, day, hours, minutes, seconds] = m.slice(1).map(Number);
  const at = new Date(Date.UTC(year, month - 1, day, hours, minutes, seconds));
  // A day or hour the calendar lacks (month 13, 25 o'clock) is no time.
  if (at.getUTCMonth() !== month - 1 || at.getUTCDate() !== day || at.getUTCHours() !== hours || at.getUTCMinutes() !== minutes || at.getUTCSeconds() !== seconds)
    return null;
  return at.toISOString();
}

// The time of the newest snapshot that names one; null when none does.
export function newestSnapshotTime(snapshots: readonly { dir: string }[]): string | null {
  let newest: string | null = null;
  for (const { dir } of snapshots) {
    const at = snapshotTime(dir);
    if (at !== null && (newest === null || at > newest)) newest = at;
  }
  return newest;
}
