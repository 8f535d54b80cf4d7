// Where the work moves on (another screen, a wizard's next step), the
// keyboard's focus follows to the new content's heading. Left where it was
// (on a button that is gone), it fell back to the page's body, from where a
// screen reader says nothing and Tab starts over at the top of the page.
//
// The heading may come later than the change (the screen's file, its data):
// meanwhile the focus waits on `root` itself and moves on to the heading
// when it appears, unless the person has moved it meanwhile. Focus that
// is somewhere else on purpose (a field, a dialog that opened with the
// content) stays where it is. With `onFirst` false the first content is
// left alone: only a change moves the focus.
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
    const free = () => waiting() || (!box.contains(at()) && !at()!.closest(DIALOG));
    if (!free()) return;
    const place = () => {
      const target = box.querySelector<HTMLElement>(heading);
      if (!target) return false;
      if (!target.hasAttribute('tabindex')) target.tabIndex = -1;
      target.focus();
      return true;
    };
    if (place()) return;
    if (!box.hasAttribute('tabindex')) box.tabIndex = -1;
    box.focus({ preventScroll: true });
    const watch = new MutationObserver(() => {
      if (!waiting() || place()) watch.disconnect();
    });
    watch.observe(box, { childList: true, subtree: true });
    return () => watch.disconnect();
    // The focus moves when `change` does, not when the caller draws again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [change]);
}
