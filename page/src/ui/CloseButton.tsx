// The cross that closes a window, a dialog or a sheet; its label names what it closes.
import { CrossIcon } from './icons';

export function CloseButton({
  label,
  onClick,
  className,
  title,
}: {
  label: string;
  onClick: () => void;
  // Placement (or the window's own close look) beside the icon button's.
  className?: string;
  title?: string;
}) {
  return (
    <button
      type="button"
      className={className ? `icon-btn ${className}` : 'icon-btn'}
      aria-label={label}
      title={title}
      onClick={onClick}
    >
      <CrossIcon />
    </button>
  );
}
