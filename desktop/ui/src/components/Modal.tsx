// A modal card over the page.
//
// Contract:
// - While it is open the focus stays inside: Tab and Shift+Tab go round its
//   elements, and an element behind it that takes the focus (a screen's
//   autofocus, a click beside the card) hands it straight back.
// - Escape closes it (calls `onClose`) from wherever the focus is inside it,
//   unless an element inside has already used the key (`preventDefault`), as
//   an open date picker does. Without `onClose` Escape does nothing.
// - On opening, the focus goes to the first element marked `data-autofocus`,
//   else the first focusable element, else the card. On closing it goes back
//   to the element that had it before the dialog opened, or, when the dialog
//   opened without one, to the element behind it that last asked for it.
// - Dialogs may stack: only the top one traps the focus and hears Escape.
// - `dismissOnBackdrop`: a click beside the card calls `onClose` too. A
//   dialog with fields passes the `close` of `useAskBeforeClosing` as
//   `onClose`, so Escape and that click ask before typed work is dropped. A
//   click beside the card never takes the focus from the field it is in.
// - `opaque`: the card stands on a cover nothing shows through, above every
//   other dialog, and everything else of the page (the page, the dialogs
//   open on it and any opened meanwhile) is out of reach of the keyboard,
//   the pointer and assistive technology until it closes. The page stays
//   as it is behind it. Only a dialog marked `overCover`, which names
//   nothing of the page (the window's close question), stands above it.
import { useLayoutEffect, useRef, type ReactNode } from 'react';
import { createPortal } from 'react-dom';

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

const SIZES = { sm: 'max-w-sm', md: 'max-w-md', lg: 'max-w-2xl', xl: 'max-w-4xl' };

// Marks a dialog that may stand above an opaque one.
const OVER_COVER = 'data-over-cover';

// Open dialogs, the newest last.
const stack: HTMLElement[] = [];

export function focusableIn(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => !el.closest('[inert], [hidden]'));
}

export function Modal({
  labelledBy,
  onClose,
  dismissOnBackdrop = false,
  size = 'md',
  opaque = false,
  overCover = false,
  children,
}: {
  labelledBy: string;
  onClose?: () => void;
  dismissOnBackdrop?: boolean;
  size?: keyof typeof SIZES;
  opaque?: boolean;
  overCover?: boolean;
  children: ReactNode;
}) {
  const panel = useRef<HTMLDivElement>(null);
  const backdrop = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  // Before the browser paints, so no key or focus slips past an open dialog.
  useLayoutEffect(() => {
    const card = panel.current!;
    const opener = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
    let wanted: HTMLElement | null = null;
    stack.push(card);
    const onTop = () => stack[stack.length - 1] === card;

    const first = card.querySelector<HTMLElement>('[data-autofocus]') ?? focusableIn(card)[0] ?? card;
    first.focus();

    const onFocusIn = (e: FocusEvent) => {
      const target = e.target;
      if (!onTop() || !(target instanceof HTMLElement) || card.contains(target)) return;
      // A dialog opened above this one keeps its own focus.
      if (stack.some((other) => other !== card && other.contains(target))) return;
      wanted = target;
      (focusableIn(card)[0] ?? card).focus();
    };
    const onKeyDown = (e: KeyboardEvent) => {
      if (!onTop() || e.defaultPrevented) return;
      if (e.key === 'Escape') {
        if (closeRef.current) {
          e.preventDefault();
          closeRef.current();
        }
        return;
      }
      if (e.key !== 'Tab') return;
      const items = focusableIn(card);
      if (items.length === 0) {
        e.preventDefault();
        card.focus();
        return;
      }
      const at = items.indexOf(document.activeElement as HTMLElement);
      if (e.shiftKey && at <= 0) {
        e.preventDefault();
        items[items.length - 1].focus();
      } else if (!e.shiftKey && (at === -1 || at === items.length - 1)) {
        e.preventDefault();
        items[0].focus();
      }
    };
    document.addEventListener('focusin', onFocusIn);
    document.addEventListener('keydown', onKeyDown);
    return () => {
      document.removeEventListener('focusin', onFocusIn);
      document.removeEventListener('keydown', onKeyDown);
      const at = stack.indexOf(card);
      if (at !== -1) stack.splice(at, 1);
      const back = opener?.isConnected ? opener : wanted?.isConnected ? wanted : null;
      back?.focus();
    };
  }, []);

  useLayoutEffect(() => {
    if (!opaque) return;
    const cover = backdrop.current!;
    // What each hidden element had of the two attributes, to give back.
    const hidden = new Map<HTMLElement, { inert: string | null; ariaHidden: string | null }>();
    const hide = (node: Node) => {
      if (!(node instanceof HTMLElement) || node === cover || hidden.has(node) || node.hasAttribute(OVER_COVER)) return;
      hidden.set(node, { inert: node.getAttribute('inert'), ariaHidden: node.getAttribute('aria-hidden') });
      node.setAttribute('inert', '');
      node.setAttribute('aria-hidden', 'true');
    };
    const restore = (node: HTMLElement, name: string, was: string | null) =>
      was === null ? node.removeAttribute(name) : node.setAttribute(name, was);
    [...document.body.children].forEach(hide);
    const added = new MutationObserver((changes) => changes.forEach((c) => c.addedNodes.forEach(hide)));
    added.observe(document.body, { childList: true });
    return () => {
      added.disconnect();
      for (const [node, was] of hidden) {
        restore(node, 'inert', was.inert);
        restore(node, 'aria-hidden', was.ariaHidden);
      }
    };
  }, [opaque]);

  return createPortal(
    <div
      ref={backdrop}
      {...(overCover ? { [OVER_COVER]: '' } : {})}
      className={`fixed inset-0 flex items-center justify-center p-4 ${opaque ? 'z-[60] bg-slate-100' : overCover ? 'z-[70] bg-slate-900/40' : 'z-50 bg-slate-900/40'}`}
      onMouseDown={(e) => {
        if (e.target !== e.currentTarget) return;
        e.preventDefault();
        if (dismissOnBackdrop) closeRef.current?.();
      }}
    >
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        tabIndex={-1}
        className={`max-h-full w-full ${SIZES[size]} overflow-auto rounded-2xl bg-white shadow-xl focus:outline-none`}
      >
        {children}
      </div>
    </div>,
    document.body,
  );
}
