// A question the user answers before something happens that cannot be undone.
//
// Contract:
// - `useConfirm()` gives `confirm(question)`, a promise of the answer (true
//   for the confirming button, false for "Abbrechen", Escape or a second
//   question replacing the first), and the `dialog` element to render once.
// - The dialog is a `Modal`: the focus starts on its cancelling button
//   ("Abbrechen" unless `cancelLabel` names it), so Enter alone never
//   confirms a deletion.
// - Title and message are text, or parts (lib/textParts.ts) when they name
//   a patient or a partner.
// - `useAskBeforeClosing(changed, onClose)` is what every dialog with fields
//   closes through: its `close` (for Escape, a click beside the card and the
//   dialog's own "Abbrechen") closes an untouched dialog at once, and one with
//   changes only after "Änderungen verwerfen?" is answered "Verwerfen";
//   "Weiter bearbeiten" or Escape keep every field. The dialog renders
//   `question` inside itself. While it has changes, closing the window or the
//   tab asks the same (lib/keptWork `holdTypedWork`, LeaveGuard).
import { useCallback, useEffect, useId, useRef, useState } from 'react';
import { holdTypedWork } from '../lib/keptWork';
import type { TextPart } from '../lib/textParts';
import { Button } from './Button';
import { IsolatedText } from './IsolatedText';
import { Modal } from './Modal';

export interface Question {
  title: string | readonly TextPart[];
  message?: string | readonly TextPart[];
  confirmLabel?: string;
  cancelLabel?: string;
  danger?: boolean;
  // Names nothing of the page, so it may be asked above the cover of an
  // ended session (Modal `overCover`).
  overCover?: boolean;
}

export function ConfirmDialog({
  title,
  message,
  confirmLabel = 'Bestätigen',
  cancelLabel = 'Abbrechen',
  danger = false,
  overCover = false,
  onAnswer,
}: Question & { onAnswer: (yes: boolean) => void }) {
  const titleId = useId();
  return (
    <Modal labelledBy={titleId} size="sm" onClose={() => onAnswer(false)} overCover={overCover}>
      <div className="space-y-3 p-5">
        <h2 id={titleId} className="font-semibold text-slate-900">
          <IsolatedText parts={typeof title === 'string' ? [title] : title} />
        </h2>
        {message && message.length > 0 && (
          <div className="text-sm text-slate-600">
            <IsolatedText parts={typeof message === 'string' ? [message] : message} />
          </div>
        )}
        <div className="flex justify-end gap-2 pt-2">
          <Button variant="secondary" data-autofocus onClick={() => onAnswer(false)}>
            {cancelLabel}
          </Button>
          <Button variant={danger ? 'danger' : 'primary'} onClick={() => onAnswer(true)}>
            {confirmLabel}
          </Button>
        </div>
      </div>
    </Modal>
  );
}

export function useConfirm() {
  const [question, setQuestion] = useState<Question | null>(null);
  const answer = useRef<((yes: boolean) => void) | null>(null);

  const confirm = useCallback((q: Question) => {
    answer.current?.(false);
    setQuestion(q);
    return new Promise<boolean>((resolve) => (answer.current = resolve));
  }, []);

  const dialog = question ? (
    <ConfirmDialog
      {...question}
      onAnswer={(yes) => {
        const resolve = answer.current;
        answer.current = null;
        setQuestion(null);
        resolve?.(yes);
      }}
    />
  ) : null;

  return { confirm, dialog };
}

export const DISCARD_QUESTION: Question = {
  title: 'Änderungen verwerfen?',
  message: 'Was Sie in diesem Dialog eingegeben haben, geht verloren.',
  confirmLabel: 'Verwerfen',
  cancelLabel: 'Weiter bearbeiten',
  danger: true,
};

export function useAskBeforeClosing(changed: boolean, onClose: () => void) {
  const { confirm, dialog } = useConfirm();
  const latest = useRef({ changed, onClose });
  latest.current = { changed, onClose };
  useEffect(() => {
    if (!changed) return;
    const release = holdTypedWork();
    return release;
  }, [changed]);
  // `drop` runs at once without changes, else once the user agreed: an
  // "Abbrechen" that leaves a form without closing the dialog asks this way.
  const askThen = useCallback(
    (drop: () => void) => {
      if (!latest.current.changed) return drop();
      void confirm(DISCARD_QUESTION).then((yes) => {
        if (yes) drop();
      });
    },
    [confirm],
  );
  const close = useCallback(() => askThen(() => latest.current.onClose()), [askThen]);
  return { close, askThen, question: dialog };
}
