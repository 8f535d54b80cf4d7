// A list that can hold every patient draws one page of rows at a time, with
// "Zurück" and "Weiter" below it once there is more than one page: opening a
// screen costs the same at 10,000 rows as at 100.
import { useState, type ReactNode } from 'react';
import { PAGE_SIZE, pageOf } from '../lib/paging';
import { Button } from './Button';

export function PagedList<T>({
  items,
  label,
  size = PAGE_SIZE,
  children,
}: {
  items: readonly T[];
  // What the rows are, for the navigation's name ("Patienten").
  label: string;
  size?: number;
  children: (rows: T[]) => ReactNode;
}) {
  const [page, setPage] = useState(0);
  const view = pageOf(items, page, size);
  return (
    <>
      {children(view.rows)}
      {view.pages > 1 && (
        <nav aria-label={`Seiten: ${label}`} className="flex flex-wrap items-center justify-between gap-2 pt-2 text-sm text-slate-600">
          <span>
            {label} {view.text}
          </span>
          <span className="flex items-center gap-2">
            <Button variant="secondary" className="!px-3 !py-1" disabled={view.page === 0} onClick={() => setPage(view.page - 1)}>
              Zurück
            </Button>
            <span>
              Seite {view.page + 1} von {view.pages}
            </span>
            <Button variant="secondary" className="!px-3 !py-1" disabled={view.page === view.pages - 1} onClick={() => setPage(view.page + 1)}>
              Weiter
            </Button>
          </span>
        </nav>
      )}
    </>
  );
}
