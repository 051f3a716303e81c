// Building blocks every settings tab is made of; markup only, the stylesheet keys on the classes.
import { Children, Fragment, type ReactNode } from 'react';

export function SettingsSection({
  label,
  action,
  children,
}: {
  label: string;
  action?: ReactNode;
  children?: ReactNode;
}) {
  return (
    <section className="s-section">
      <div className="s-section-head">
        <span className="s-label">{label}</span>
        {action}
      </div>
      {children}
    </section>
  );
}

export function SettingsRows({ children }: { children?: ReactNode }) {
  const rows = Children.toArray(children).filter((c) => c !== '');
  return (
    <div className="s-card s-rows">
      {rows.map((row, i) => (
        <Fragment key={i}>
          {i > 0 && <div className="s-divider" />}
          {row}
        </Fragment>
      ))}
    </div>
  );
}

export function SelectSlot({ children }: { children: ReactNode }) {
  return <div className="s-select-slot">{children}</div>;
}

export function Switch({
  checked,
  onChange,
  labelledBy,
  disabled = false,
}: {
  checked: boolean;
  onChange: (value: boolean) => void;
  labelledBy?: string;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-labelledby={labelledBy}
      className={checked ? 'switch on' : 'switch'}
      disabled={disabled}
      onClick={() => onChange(!checked)}
    >
      <span className="switch-thumb" />
    </button>
  );
}
