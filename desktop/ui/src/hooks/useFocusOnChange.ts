// Where the work moves on (another screen, a wizard's next step), the
// keyboard's focus follows to the new content's heading. Left where it was
// (on a button that is gone), it fell back to the page's body, from where a
// screen reader says nothing and Tab starts over at the top of the page.
//
// The heading may come later than the change (the screen's file, its data):
// meanwhile the focus waits on `root` itself and moves on to the heading
// when it appears (or is shown), unless the person has moved it meanwhile.
// A dialog that opened with the content keeps the focus it took. With
// `onFirst` false the first content is left alone: only a change moves the
// focus.
import { useEffect, useRef, type RefObject } from 'react';

const DIALOG = '[role=dialog],[role=alertdialog]';

export function useFocusOnChange(root: RefObject<HTMLElement>, change: unknown, heading: string, onFirst = true): void {
  const first = useRef(true);
  useEffect(() => {
    const box = root.current;
    const skip = first.current && !onFirst;
    first.current = false;
    if (!box || skip) return;
    const at = () => document.activeElement;
    const waiting = () => !at() || at() === document.body || at() === box;
    // What had the focus belonged to the content gone (the last screen, kept
    // hidden while the next one comes), unless a dialog that came with the
    // new content took it.
    if (at()?.closest(DIALOG)) return;
    // The heading focused last: drawn anew while the screen's data comes
    // (its loading state giving way), it takes the focus along to the body,
    // and the new one takes it again.
    let placed: HTMLElement | null = null;
    const place = () => {
      const target = [...box.querySelectorAll<HTMLElement>(heading)].find((h) => h.getClientRects().length > 0);
      if (!target) return false;
      if (!target.hasAttribute('tabindex')) target.tabIndex = -1;
      target.focus();
      // A screen whose data is still coming may be drawn hidden (display:
      // none) until it is whole; its heading then takes no focus yet.
      if (document.activeElement !== target) return false;
      placed = target;
      return true;
    };
    if (!place()) {
      if (!box.hasAttribute('tabindex')) box.tabIndex = -1;
      box.focus({ preventScroll: true });
    }
    const watch = new MutationObserver(() => {
      const lost = placed !== null && !placed.isConnected && (!at() || at() === document.body);
      if (lost || (placed === null && waiting())) place();
      else if (at() !== placed && !waiting()) watch.disconnect();
    });
    watch.observe(box, { childList: true, subtree: true, attributes: true, attributeFilter: ['style', 'hidden'] });
    return () => watch.disconnect();
    // The focus moves when `change` does, not when the caller draws again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [change]);
}
