// Files dragged onto the page from another program land only in a drop
// zone; anywhere else they are refused.
//
// Contract:
// - Rendered once, beside the application. A drag from outside the page
//   that brings files or links (a file manager's, a browser's) is refused
//   over every place that is no drop zone (an element marked with
//   `DROP_ZONE`, as `FileDropField` is): the pointer shows that nothing
//   would be taken, letting go there hands the drag back to the program it
//   came from (in the desktop window the file manager is told so), and
//   nothing is dropped: no path in a text field, no page replaced by the
//   file.
// - While it is refused, and after it was let go, one line says so in
//   German over the page, until the next click or key.
// - A drag that starts in the page (the cart's patients, a selected text)
//   and plain text from another program are left to the page and the
//   engine, as before.
import { useEffect, useState } from 'react';
import { createPortal } from 'react-dom';

// The attribute that marks an element as a place that takes dropped files.
export const DROP_ZONE = { 'data-file-drop-zone': '' };

export const DROP_REFUSED = 'Hier kann keine Datei abgelegt werden – bitte auf ein Feld für Dokumente ziehen.';

const ZONE = '[data-file-drop-zone]:not(:disabled)';

// Files from a file manager or a browser; in the desktop window a file
// manager's files come as links.
function bringsFiles(transfer: DataTransfer | null): transfer is DataTransfer {
  if (!transfer) return false;
  const types = [...transfer.types];
  return types.includes('Files') || types.includes('text/uri-list');
}

export function DropGuard() {
  const [refused, setRefused] = useState(false);
  useEffect(() => {
    let fromPage = false;
    const started = () => {
      fromPage = true;
    };
    const ended = () => {
      fromPage = false;
    };
    const guard = (e: DragEvent) => {
      if (fromPage || !bringsFiles(e.dataTransfer)) return;
      if (e.target instanceof Element && e.target.closest(ZONE)) {
        setRefused(false);
        return;
      }
      e.preventDefault();
      e.dataTransfer.dropEffect = 'none';
      setRefused(true);
    };
    const dropped = (e: DragEvent) => {
      guard(e);
      ended();
    };
    const dismiss = () => setRefused(false);
    const listeners: [string, EventListener][] = [
      ['dragstart', started],
      ['dragend', ended],
      ['dragenter', guard as EventListener],
      ['dragover', guard as EventListener],
      ['drop', dropped as EventListener],
      ['pointerdown', dismiss],
      ['keydown', dismiss],
    ];
    // Captured before the page's own handlers, so none of them takes the
    // drag first and no element can keep it from the guard.
    for (const [type, listener] of listeners) window.addEventListener(type, listener, true);
    return () => {
      for (const [type, listener] of listeners) window.removeEventListener(type, listener, true);
    };
  }, []);
  if (!refused) return null;
  return createPortal(
    <div
      role="alert"
      className="pointer-events-none fixed inset-x-0 bottom-6 z-[80] mx-auto w-fit max-w-[90vw] rounded-lg border border-red-300 bg-red-50 px-4 py-2 text-sm font-medium text-red-800 shadow-lg"
    >
      {DROP_REFUSED}
    </div>,
    document.body,
  );
}
