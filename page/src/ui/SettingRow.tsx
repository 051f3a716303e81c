// One setting as the settings screens show it: what it is (its title and a line under it) on the left,
// its control on the right.
import type { ReactNode } from 'react';

export function SettingRow({
  title,
  desc,
  titleId,
  control,
  className,
  children,
}: {
  // Without a title, the children are the whole left side.
  title?: ReactNode;
  desc?: ReactNode;
  // Labels the control.
  titleId?: string;
  control?: ReactNode;
  className?: string;
  // Shown below the text.
  children?: ReactNode;
}) {
  return (
    <div className={className ? `setting-row ${className}` : 'setting-row'}>
      <div className="setting-row-text">
        {title !== undefined && (
          <div className="s-card-title" id={titleId}>
            {title}
          </div>
        )}
        {title !== undefined && desc !== undefined && desc !== null && <div className="s-card-desc">{desc}</div>}
        {children}
      </div>
      {control}
    </div>
  );
}
