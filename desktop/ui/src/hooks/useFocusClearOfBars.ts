// What has the keyboard's focus is never hidden behind a bar that sticks to
// the top or foot of `box` while it scrolls (the cart's footer, a list's
// group heading, the selection bar; each marked `data-sticky`): the browser
// scrolls a focused control into view up to the scroll area's edge, where
// such a bar lies over it. Focus that lands under a bar scrolls on until it
// stands clear of it, with a little room.
import { useEffect, type RefObject } from 'react';

const ROOM = 8;

function clearOfBars(box: HTMLElement, target: HTMLElement): void {
  if (target === box || target.closest('[data-sticky],[role=dialog],[role=alertdialog]')) return;
  const seen = target.getBoundingClientRect();
  for (const bar of box.querySelectorAll<HTMLElement>('[data-sticky]')) {
    const lies = bar.getBoundingClientRect();
    const over = seen.bottom > lies.top && seen.top < lies.bottom && seen.right > lies.left && seen.left < lies.right;
    if (!over) continue;
    const up = lies.top + lies.height / 2 > seen.top + seen.height / 2;
    box.scrollBy({ top: up ? seen.bottom - lies.top + ROOM : seen.top - lies.bottom - ROOM });
    return;
  }
}

export function useFocusClearOfBars(box: RefObject<HTMLElement>): void {
  useEffect(() => {
    const area = box.current;
    if (!area) return;
    let frame = 0;
    const onFocus = (e: FocusEvent) => {
      const target = e.target as HTMLElement;
      clearOfBars(area, target);
      // The browser's own scroll to the focused control may come after
      // this event: look again once it is done.
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => clearOfBars(area, target));
    };
    area.addEventListener('focusin', onFocus);
    return () => {
      cancelAnimationFrame(frame);
      area.removeEventListener('focusin', onFocus);
    };
  }, [box]);
}
