// A list that can hold every patient draws one page of rows at a time, with
// "Zurück" and "Weiter" below it once there is more than one page: opening a
// screen costs the same at 10,000 rows as at 100. Another page starts where
// the reader looks: what holds the list shows its top again, whether it
// scrolls by itself (a list in a pane) or its top has scrolled away in the
// window, so that "Weiter" shows the page's first row and not its last.
import { useRef, useState, type ReactNode } from 'react';
import { PAGE_SIZE, pageOf } from '../lib/paging';
import { Button } from './Button';

export function PagedList<T>({
  items,
  label,
  size = PAGE_SIZE,
  navClassName = '',
  children,
}: {
  items: readonly T[];
  // What the rows are, for the navigation's name ("Patienten").
  label: string;
  size?: number;
  // The navigation's inset where the rows reach the edges of their pane.
  navClassName?: string;
  children: (rows: T[]) => ReactNode;
}) {
  const [page, setPage] = useState(0);
  const nav = useRef<HTMLElement>(null);
  const view = pageOf(items, page, size);
  const turnTo = (next: number) => {
    setPage(next);
    const holder = nav.current?.parentElement;
    if (!holder) return;
    holder.scrollTop = 0;
    if (holder.getBoundingClientRect().top < 0) holder.scrollIntoView({ block: 'start' });
  };
  return (
    <>
      {children(view.rows)}
      {view.pages > 1 && (
        <nav ref={nav} aria-label={`Seiten: ${label}`} className={`flex flex-wrap items-center justify-between gap-2 pt-2 text-sm text-slate-600 ${navClassName}`}>
          <span>
            {label} {view.text}
          </span>
          <span className="flex items-center gap-2">
            <Button variant="secondary" className="!px-3 !py-1" disabled={view.page === 0} onClick={() => turnTo(view.page - 1)}>
              Zurück
            </Button>
            <span>
              Seite {view.page + 1} von {view.pages}
            </span>
            <Button variant="secondary" className="!px-3 !py-1" disabled={view.page === view.pages - 1} onClick={() => turnTo(view.page + 1)}>
              Weiter
            </Button>
          </span>
        </nav>
      )}
    </>
  );
}
