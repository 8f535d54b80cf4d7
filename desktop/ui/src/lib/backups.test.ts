// A snapshot's time read from its folder's name, as the server names it.
import { describe, expect, it } from 'vitest';
import { newestSnapshotTime, snapshotTime } from './backups';

describe('snapshot times', () => {
  it.each([
    ['/var/lib/veltrano/orgdata/backups/snapshot-20261213T140748Z-3f9a0c2e', '2026-12-13T14:07:48.000Z'],
    ['C:\\Users\\Büro\\AppData\\orgdata\\backups\\snapshot-20270101T000000Z-00000000', '2027-01-01T00:00:00.000Z'],
    ['snapshot-20260329T010000Z', '2026-03-29T01:00:00.000Z'],
    // A leap day is a day; a thirteenth month or 24 o'clock is not.
    ['snapshot-20280229T120000Z-a', '2028-02-29T12:00:00.000Z'],
    ['snapshot-20271301T120000Z-a', null],
    ['snapshot-20270229T120000Z-a', null],
    ['snapshot-20270101T240000Z-a', null],
    // A snapshot still being written, and names that carry no time.
    ['/backups/.unfertig-snapshot-20261213T140748Z-3f9a0c2e', null],
    ['/backups/snapshot-20261213T1407Z-3f9a0c2e', null],
    ['/backups/snapshot-20261213T140748Zx', null],
    ['/snapshot-20261213T140748Z-3f9a0c2e/data.db', null],
    ['', null],
  ])('%s → %s', (dir, at) => {
    expect(snapshotTime(dir)).toBe(at);
  });

  it('the newest is the latest time any name carries, whatever the order', () => {
    const dirs = ['/b/snapshot-20261212T235959Z-1', '/b/kaputt', '/b/snapshot-20261213T000001Z-2', '/b/snapshot-20261101T000000Z-3'].map((dir) => ({ dir }));
    expect(newestSnapshotTime(dirs)).toBe('2026-12-13T00:00:01.000Z');
    expect(newestSnapshotTime([{ dir: '/b/kaputt' }])).toBeNull();
    expect(newestSnapshotTime([])).toBeNull();
  });
});
