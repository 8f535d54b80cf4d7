// Closing the window or the tab with typed work asks first.
//
// Contract:
// - Rendered once, beside the application. While the page holds typed work
//   (lib/keptWork `holdsTypedWork`: a dialog shown with changes, a draft, a
//   cart, a form kept while its screen is not shown), the window's close
//   button asks "Änderungen verwerfen?" as a dialog with changes does:
//   "Weiter bearbeiten" (or Escape) keeps the window and everything in it as
//   it was, "Verwerfen" closes the window. Without typed work it closes at
//   once.
// - In a browser tab the browser asks in its own words (beforeunload).
import { useEffect } from 'react';
import { holdsTypedWork } from '../lib/keptWork';
import { shell } from '../lib/shell';
import { DISCARD_QUESTION, useConfirm, type Question } from './ConfirmDialog';

const CLOSE_QUESTION: Question = {
  ...DISCARD_QUESTION,
  message: 'Was Sie eingegeben und noch nicht gespeichert oder gesendet haben, geht verloren.',
  // Also while an ended session's login covers the page.
  overCover: true,
};

export function LeaveGuard() {
  const { confirm, dialog } = useConfirm();
  useEffect(() => {
    const stop = shell.guardLeaving(holdsTypedWork, () => {
      void confirm(CLOSE_QUESTION).then((yes) => {
        if (yes) shell.closeWindow().catch(() => {});
      });
    });
    return stop;
  }, [confirm]);
  return dialog;
}
