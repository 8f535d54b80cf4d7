// The window's title follows the screen shown: its name from the route table
// and, on a screen of one record (a request, a partner), the record as its
// heading names it once it has loaded. While the login covers the frame
// (the session ended), the title names neither screen nor record, as the
// window's title shows in the task bar to whoever passes by.
import { useEffect, type RefObject } from 'react';
import { documentTitle } from '../../lib/documentTitle';
import type { RouteEntry } from '../routes';

export function useDocumentTitle(main: RefObject<HTMLElement>, path: string, route: RouteEntry | undefined, covered: boolean): void {
  useEffect(() => {
    if (covered) {
      document.title = documentTitle();
      return;
    }
    const box = main.current;
    const name = route?.menu?.label ?? route?.title;
    const show = () => {
      const record = route?.path.includes(':') ? box?.querySelector('h1')?.textContent : null;
      const title = documentTitle(name, record);
      if (document.title !== title) document.title = title;
    };
    show();
    if (!box || !route?.path.includes(':')) return;
    const watch = new MutationObserver(show);
    watch.observe(box, { childList: true, subtree: true, characterData: true });
    return () => watch.disconnect();
    // The route is read from `path`.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [path, covered]);
}
