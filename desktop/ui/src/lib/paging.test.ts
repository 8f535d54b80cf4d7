import { describe, expect, it } from 'vitest';
import { pageOf } from './paging';

const list = (n: number) => Array.from({ length: n }, (_, i) => i);

describe('pageOf', () => {
  it.each([
    // length, asked page, size -> page, pages, first row, rows, text
    [0, 0, 50, 0, 1, undefined, 0, '0 von 0'],
    [1, 0, 50, 0, 1, 0, 1, '1–1 von 1'],
    [50, 0, 50, 0, 1, 0, 50, '1–50 von 50'],
    [51, 1, 50, 1, 2, 50, 1, '51–51 von 51'],
    [10_000, 1, 50, 1, 200, 50, 50, '51–100 von 10.000'],
    [10_000, 199, 50, 199, 200, 9950, 50, '9.951–10.000 von 10.000'],
    // A list that shrank under the page shows its last one; nothing below 0.
    [120, 7, 50, 2, 3, 100, 20, '101–120 von 120'],
    [120, -3, 50, 0, 3, 0, 50, '1–50 von 120'],
  ])('%i rows, page %i of %i each', (length, asked, size, page, pages, firstRow, rows, text) => {
    const view = pageOf(list(length), asked, size);
    expect([view.page, view.pages, view.rows[0], view.rows.length, view.text]).toEqual([page, pages, firstRow, rows, text]);
  });
});
