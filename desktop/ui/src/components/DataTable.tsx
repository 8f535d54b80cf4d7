// A table of rows with sortable columns.
//
// Contract:
// - A column with `sortValue` has a header button: the first press sorts
//   ascending, the next descending, and so on; the header says which
//   (aria-sort). Texts compare in German order with numbers by value
//   ("Q2" before "Q10"), numbers by value; empty values (null, undefined,
//   "") go last either way. Rows that compare equal keep their given order.
// - With `onOpen` each row is one stop of the Tab key and opens with Enter
//   or a click; controls inside a cell (links, buttons, boxes) keep their own
//   keys and clicks.
// - No rows: the `empty` state (title, optional hint) instead of the table.
import { useMemo, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import { ChevronDown, ChevronUp } from 'lucide-react';
import { EmptyState } from './Layout';

export type SortValue = string | number | null | undefined;

export interface Column<T> {
  key: string;
  header: ReactNode;
  cell: (row: T) => ReactNode;
  sortValue?: (row: T) => SortValue;
  align?: 'left' | 'right';
  className?: string;
}

export type SortOrder = { key: string; direction: 'asc' | 'desc' };

const collator = new Intl.Collator('de', { numeric: true, sensitivity: 'base' });

const isEmpty = (v: SortValue) => v === null || v === undefined || v === '';

export function compareSortValues(a: SortValue, b: SortValue): number {
  if (isEmpty(a) || isEmpty(b)) return isEmpty(a) === isEmpty(b) ? 0 : isEmpty(a) ? 1 : -1;
  if (typeof a === 'number' && typeof b === 'number') return a - b;
  return collator.compare(String(a), String(b));
}

export function sortRows<T>(rows: readonly T[], value: (row: T) => SortValue, direction: 'asc' | 'desc'): T[] {
  const sign = direction === 'asc' ? 1 : -1;
  return rows
    .map((row, i) => ({ row, i, v: value(row) }))
    .sort((x, y) => {
      if (isEmpty(x.v) || isEmpty(y.v)) return compareSortValues(x.v, y.v) || x.i - y.i;
      return sign * compareSortValues(x.v, y.v) || x.i - y.i;
    })
    .map((x) => x.row);
}

// A key or click that belongs to a control inside the row, not to the row.
function fromControl(e: KeyboardEvent | MouseEvent): boolean {
  const target = e.target as HTMLElement;
  return target !== e.currentTarget && target.closest('a, button, input, select, textarea, label') !== null;
}

export function DataTable<T>({
  columns,
  rows,
  rowKey,
  onOpen,
  rowLabel,
  empty,
  initialSort,
  caption,
}: {
  columns: Column<T>[];
  rows: readonly T[];
  rowKey: (row: T) => string;
  onOpen?: (row: T) => void;
  // What a screen reader announces for a row that opens (for example the patient's name).
  rowLabel?: (row: T) => string;
  empty: { title: string; hint?: string };
  initialSort?: SortOrder;
  caption?: string;
}) {
  const [sort, setSort] = useState<SortOrder | null>(initialSort ?? null);
  const sorted = useMemo(() => {
    const column = sort && columns.find((c) => c.key === sort.key);
    return column?.sortValue ? sortRows(rows, column.sortValue, sort!.direction) : [...rows];
  }, [rows, columns, sort]);

  if (rows.length === 0) return <EmptyState title={empty.title} hint={empty.hint} />;

  const press = (key: string) =>
    setSort((s) => (s?.key === key ? { key, direction: s.direction === 'asc' ? 'desc' : 'asc' } : { key, direction: 'asc' }));

  return (
    <div className="overflow-x-auto rounded-xl border border-slate-200 bg-white">
      <table className="w-full text-left text-sm">
        {caption && <caption className="sr-only">{caption}</caption>}
        <thead className="border-b border-slate-200 bg-slate-50 text-xs font-semibold uppercase tracking-wide text-slate-500">
          <tr>
            {columns.map((c) => {
              const active = sort?.key === c.key ? sort.direction : null;
              return (
                <th
                  key={c.key}
                  scope="col"
                  aria-sort={active === 'asc' ? 'ascending' : active === 'desc' ? 'descending' : undefined}
                  className={`px-4 py-2 ${c.align === 'right' ? 'text-right' : ''}`}
                >
                  {c.sortValue ? (
                    <button
                      type="button"
                      onClick={() => press(c.key)}
                      className="inline-flex items-center gap-1 uppercase hover:text-slate-800 focus-visible:outline focus-visible:outline-2 focus-visible:outline-blue-600"
                    >
                      {c.header}
                      {active === 'asc' ? (
                        <ChevronUp aria-hidden className="h-3 w-3" />
                      ) : active === 'desc' ? (
                        <ChevronDown aria-hidden className="h-3 w-3" />
                      ) : null}
                    </button>
                  ) : (
                    c.header
                  )}
                </th>
              );
            })}
          </tr>
        </thead>
        <tbody className="divide-y divide-slate-100">
          {sorted.map((row) => (
            <tr
              key={rowKey(row)}
              tabIndex={onOpen ? 0 : undefined}
              aria-label={onOpen && rowLabel ? rowLabel(row) : undefined}
              onClick={onOpen ? (e) => !fromControl(e) && onOpen(row) : undefined}
              onKeyDown={
                onOpen
                  ? (e) => {
                      if (e.key === 'Enter' && !fromControl(e)) {
                        e.preventDefault();
                        onOpen(row);
                      }
                    }
                  : undefined
              }
              className={onOpen ? 'cursor-pointer hover:bg-slate-50 focus-visible:bg-blue-50 focus-visible:outline focus-visible:outline-2 focus-visible:-outline-offset-2 focus-visible:outline-blue-600' : ''}
            >
              {columns.map((c) => (
                <td key={c.key} className={`px-4 py-2.5 ${c.align === 'right' ? 'text-right' : ''} ${c.className ?? ''}`}>
                  {c.cell(row)}
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
