import { useEffect, useRef, type ReactNode } from 'react';

// A modal card over the page: Escape closes it and the focus starts inside.
export function Modal({
  labelledBy,
  onClose,
  children,
}: {
  labelledBy: string;
  onClose?: () => void;
  children: ReactNode;
}) {
  const panel = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const focusable = panel.current?.querySelector<HTMLElement>('button, [href], input, select, textarea');
    focusable?.focus();
  }, []);
  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-slate-900/40 p-4"
      onKeyDown={(e) => {
        if (e.key === 'Escape' && onClose) {
          e.stopPropagation();
          onClose();
        }
      }}
    >
      <div ref={panel} role="dialog" aria-modal="true" aria-labelledby={labelledBy} className="w-full max-w-md overflow-hidden rounded-2xl bg-white shadow-xl">
        {children}
      </div>
    </div>
  );
}
