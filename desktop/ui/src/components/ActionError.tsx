// The failure of something a person just did, shown where they did it.
//
// Contract:
// - Put it right after the buttons (or in the footer) whose action can fail
//   and hand it the German text, or null while there is none. Below them it
//   moves no button away from under the pointer when it appears.
// - The region stays in the page while it is empty, so a screen reader
//   announces the text the moment it appears (aria-live), not only where
//   the browser happens to notice a new alert.
// - When a text appears or changes, the box scrolls into view by the
//   shortest way (nothing moves when it is visible already): an action at
//   the foot of a long dialog or page never fails out of sight.
// - Empty, it takes no room in the layout, also not in a flex or grid gap.
// - It only shows the text: the fields around it, and what was typed into
//   them, belong to the caller and stay as they are.
import { useEffect, useRef, type ReactNode } from 'react';
import { ErrorBox } from './Layout';

export function ActionError({ message, className = '' }: { message: string | null | undefined; className?: string }) {
  return (
    <AnnouncedRegion message={message} className={className}>
      {message && <ErrorBox message={message} />}
    </AnnouncedRegion>
  );
}

// The region of such a text: announced, brought into view and empty as said
// above; `children` show the text while there is one.
export function AnnouncedRegion({ message, className = '', children }: { message: string | null | undefined; className?: string; children: ReactNode }) {
  const region = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (message) region.current?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  }, [message]);
  return (
    // Scrolled to with a margin, so it does not stick to the edge of a dialog.
    <div ref={region} aria-live="assertive" aria-atomic="true" className={message ? `scroll-my-6 ${className}` : 'sr-only'}>
      {message && children}
    </div>
  );
}
