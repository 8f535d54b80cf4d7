// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { mapLimited } from './mapLimited';

// Work whose calls the test finishes one by one, counting how many run at once.
function gated() {
  const open: { i: number; resolve: (v: string) => void; reject: (e: unknown) => void }[] = [];
  const started: number[] = [];
  let running = 0;
  let most = 0;
  const work = (_item: string, i: number) =>
    new Promise<string>((resolve, reject) => {
      started.push(i);
      most = Math.max(most, ++running);
      open.push({
        i,
        resolve: (v) => (running--, resolve(v)),
        reject: (e) => (running--, reject(e)),
      });
    });
  return { open, started, work, most: () => most };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('mapLimited', () => {
  it.each([
    { items: 0, width: 3 },
    { items: 2, width: 6 },
    { items: 25, width: 6 },
    { items: 7, width: 1 },
  ])('$items items, $width at once: results in item order, never more at once', async ({ items, width }) => {
    const g = gated();
    const list = Array.from({ length: items }, (_, i) => `p${i}`);
    const done = mapLimited(list, width, g.work);
    // Answer the newest call first each time, so answers arrive out of order.
    for (;;) {
      await flush();
      const last = g.open.pop();
      if (!last) break;
      last.resolve(`r${last.i}`);
    }
    expect(await done).toEqual(list.map((_, i) => `r${i}`));
    expect(g.most()).toBe(Math.min(width, items));
    expect(g.started).toHaveLength(items);
  });

  it('a failure rejects the whole and starts no further call', async () => {
    const g = gated();
    const done = mapLimited(Array.from({ length: 10 }, (_, i) => `p${i}`), 3, g.work);
    await flush();
    g.open.shift()!.reject(new Error('kaputt'));
    await expect(done).rejects.toThrow('kaputt');
    for (const o of g.open.splice(0)) o.resolve('spät');
    await flush();
    expect(g.started).toEqual([0, 1, 2]);
  });
});
