// A text bubble beside one child: shown after a delay on pointer entry or keyboard focus, hidden at
// once on leaving, a press, blur or Escape.
import { useEffect, useRef, useState, type ReactElement, type SyntheticEvent } from 'react';

export type TooltipPosition = 'bottom' | 'bottom-end' | 'top' | 'top-start';

export interface TooltipProps {
  text: string;
  variant?: 'default' | 'warning';
  position?: TooltipPosition;
  delay?: number;
  children: ReactElement;
}

export function Tooltip({ text, variant = 'default', position = 'bottom', delay = 400, children }: TooltipProps) {
  const [shown, setShown] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const cancel = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  const start = () => {
    cancel();
    timer.current = setTimeout(() => {
      timer.current = null;
      setShown(true);
    }, delay);
  };
  const hide = () => {
    cancel();
    setShown(false);
  };
  useEffect(() => cancel, []);

  const onFocus = (e: SyntheticEvent) => {
    const target = e.target as Element;
    let visible: boolean;
    try {
      visible = target.matches(':focus-visible');
    } catch {
      visible = false;
    }
    if (visible) start();
  };

  return (
    <span
      className={`tooltip-container tooltip-${position}`}
      onPointerEnter={start}
      onPointerLeave={hide}
      onMouseDown={hide}
      onFocus={onFocus}
      onBlur={hide}
      onKeyDown={(e) => {
        if (e.key === 'Escape') hide();
      }}
    >
      {children}
      {shown && (
        <span role="tooltip" className={variant === 'warning' ? 'tooltip-text tooltip-warning' : 'tooltip-text'}>
          {text}
        </span>
      )}
    </span>
  );
}
