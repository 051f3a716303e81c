// A drop-down list: a trigger button and, while open, a list of option buttons. Escape on an open
// list closes only the list (the dialog around it stays); arrows move among the enabled options.
import { useEffect, useId, useRef, useState, type KeyboardEvent } from 'react';
import { Tooltip } from '../../ui/Tooltip';

export interface SelectOption {
  value: string;
  label: string;
  sub?: string;
  disabled?: boolean;
  title?: string;
}

export interface SelectProps {
  value: string;
  options: SelectOption[];
  onChange: (value: string) => void;
  labelledBy?: string;
  compact?: boolean;
}

export function Select({ value, options, onChange, labelledBy, compact = false }: SelectProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const id = `sel-${useId().replace(/:/g, '')}`;
  const shown = options.find((o) => o.value === value) ?? options[0];

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open]);

  const closeToTrigger = () => {
    setOpen(false);
    trigger.current?.focus();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === 'Escape') {
      if (!open) return;
      e.stopPropagation();
      closeToTrigger();
      return;
    }
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    e.preventDefault();
    if (!open) {
      setOpen(true);
      return;
    }
    const enabled = [...(list.current?.querySelectorAll<HTMLButtonElement>('.sel-opt:not(:disabled)') ?? [])];
    const n = enabled.length;
    if (n === 0) return;
    const i = enabled.indexOf(document.activeElement as HTMLButtonElement);
    const next = e.key === 'ArrowDown' ? (i + 1) % n : i === -1 ? n - 1 : (i - 1 + n) % n;
    enabled[next].focus();
  };

  const classes = ['sel', open && 'open', compact && 'compact'].filter(Boolean).join(' ');
  const valueBlock = (o: SelectOption | undefined) => (
    <span className="sel-value">
      <span className="sel-label">{o?.label}</span>
      {o?.sub && <span className="sel-sub">{o.sub}</span>}
    </span>
  );

  return (
    <div ref={root} className={classes} onKeyDown={onKeyDown}>
      <button
        ref={trigger}
        id={id}
        type="button"
        className="sel-trigger"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-labelledby={labelledBy ? `${labelledBy} ${id}` : undefined}
        onClick={() => setOpen((o) => !o)}
      >
        {valueBlock(shown)}
        <svg
          className="sel-chevron"
          width={16}
          height={16}
          viewBox="0 0 24 24"
          fill="none"
          stroke="currentColor"
          strokeWidth={2.2}
          strokeLinecap="round"
          strokeLinejoin="round"
          aria-hidden="true"
        >
          <path d="M6 9l6 6 6-6" />
        </svg>
      </button>
      {open && (
        <div ref={list} className="sel-list" role="listbox" aria-labelledby={labelledBy}>
          {options.map((o) => {
            const selected = o.value === value;
            const button = (
              <button
                key={o.value}
                type="button"
                role="option"
                aria-selected={selected}
                disabled={o.disabled}
                className={selected ? 'sel-opt selected' : 'sel-opt'}
                onClick={() => {
                  onChange(o.value);
                  closeToTrigger();
                }}
              >
                {valueBlock(o)}
                {selected && (
                  <svg
                    className="sel-check"
                    width={16}
                    height={16}
                    viewBox="0 0 24 24"
                    fill="none"
                    stroke="currentColor"
                    strokeWidth={2.4}
                    strokeLinecap="round"
                    strokeLinejoin="round"
                    aria-hidden="true"
                  >
                    <path d="M5 12.5l4.5 4.5L19 7.5" />
                  </svg>
                )}
              </button>
            );
            return o.title ? (
              <Tooltip key={o.value} text={o.title} position="top" variant={o.disabled ? 'warning' : 'default'}>
                {button}
              </Tooltip>
            ) : (
              button
            );
          })}
        </div>
      )}
    </div>
  );
}
