// A long list shown a page at a time: which rows a page holds, and the words
// that say where the reader is. The page asked for is held inside the list,
// so a list that shrank under it (a row removed, a poll) shows its last page.

export const PAGE_SIZE = 50;

export interface PageView<T> {
  rows: T[];
  // Counted from 0; `pages` is at least 1.
  page: number;
  pages: number;
  // "51–100 von 10.000"
  text: string;
}

const count = (n: number) => n.toLocaleString('de-DE');

export function pageOf<T>(list: readonly T[], page: number, size: number = PAGE_SIZE): PageView<T> {
  const pages = Math.max(1, Math.ceil(list.length / size));
  const at = Math.min(Math.max(0, Math.floor(page)), pages - 1);
  const first = at * size;
  const rows = list.slice(first, first + size);
  const text = list.length === 0 ? '0 von 0' : `${count(first + 1)}–${count(first + rows.length)} von ${count(list.length)}`;
  return { rows, page: at, pages, text };
}
