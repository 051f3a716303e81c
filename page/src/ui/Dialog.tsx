// The one modal frame of the page: an overlay that closes on a press outside the box, a box that takes
// the focus when it opens, closes on Escape (which goes no further, so a dialog underneath stays open)
// and is named by its title.
import { useEffect, useRef, type ReactNode } from 'react';
import { Portal } from './Portal';

export interface DialogProps {
  overlayClassName: string;
  className: string;
  // The id of the element holding the title, or else the title itself.
  labelledBy?: string;
  label?: string;
  onClose: () => void;
  children: ReactNode;
}

export function Dialog({ overlayClassName, className, labelledBy, label, onClose, children }: DialogProps) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => box.current?.focus(), []);
  return (
    <Portal>
      <div
        className={overlayClassName}
        onMouseDown={(e) => {
          if (e.target === e.currentTarget) onClose();
        }}
      >
        <div
          ref={box}
          className={className}
          role="dialog"
          aria-modal="true"
          aria-labelledby={labelledBy}
          aria-label={labelledBy === undefined ? label : undefined}
          tabIndex={-1}
          onKeyDown={(e) => {
            if (e.key !== 'Escape') return;
            e.stopPropagation();
            onClose();
          }}
        >
          {children}
        </div>
      </div>
    </Portal>
  );
}
