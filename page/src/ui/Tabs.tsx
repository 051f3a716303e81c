// A strip of tab buttons: one role="tab" button per item, the current one aria-selected and "active".
// The gamepad navigation finds the strip by its role; padTabs also marks it for the pad's tab keys.
import type { ReactNode } from 'react';

export interface TabsProps<T extends string> {
  items: readonly T[];
  current: T;
  label: string;
  text: (item: T) => ReactNode;
  onChoose: (item: T) => void;
  /** Class of the strip. */
  className: string;
  /** Class of each tab; the current one adds "active". */
  tabClassName?: string;
  padTabs?: boolean;
  /** Ties the tabs to one panel: each tab gets the id tabId(item) and aria-controls the panel. */
  panel?: { id: string; tabId: (item: T) => string };
}

export function Tabs<T extends string>({
  items,
  current,
  label,
  text,
  onChoose,
  className,
  tabClassName,
  padTabs,
  panel,
}: TabsProps<T>) {
  return (
    <div className={className} role="tablist" aria-label={label} data-pad-tabs={padTabs || undefined}>
      {items.map((item) => (
        <button
          key={item}
          id={panel?.tabId(item)}
          type="button"
          role="tab"
          aria-selected={item === current}
          aria-controls={panel?.id}
          className={[tabClassName, item === current && 'active'].filter(Boolean).join(' ') || undefined}
          onClick={() => onChoose(item)}
        >
          {text(item)}
        </button>
      ))}
    </div>
  );
}
