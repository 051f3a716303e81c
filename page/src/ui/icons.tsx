// Line icons: a 24-unit view box stroked in the current colour, hidden from assistive technology.
import type { ReactNode, SVGProps } from 'react';

export interface LineIconProps extends Omit<SVGProps<SVGSVGElement>, 'children'> {
  size?: number;
  strokeWidth?: number;
}

export function LineIcon({ size = 18, strokeWidth = 2, children, ...rest }: LineIconProps & { children: ReactNode }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={strokeWidth}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
      {...rest}
    >
      {children}
    </svg>
  );
}

type Icon = (props: LineIconProps) => ReactNode;

export const PeopleIcon: Icon = (p) => (
  <LineIcon size={16} {...p}>
    <circle cx="9" cy="8" r="3.5" />
    <path d="M2.5 20c0-3.6 2.9-6.5 6.5-6.5s6.5 2.9 6.5 6.5" />
    <path d="M15.5 4.8a3.5 3.5 0 0 1 0 6.4" />
    <path d="M18 13.9c2.1.9 3.5 3.1 3.5 6.1" />
  </LineIcon>
);

export const SlidersIcon: Icon = (p) => (
  <LineIcon {...p}>
    <path d="M3 6h18M3 12h18M3 18h18" />
    <circle cx="8" cy="6" r="2" fill="currentColor" />
    <circle cx="16" cy="12" r="2" fill="currentColor" />
    <circle cx="10" cy="18" r="2" fill="currentColor" />
  </LineIcon>
);

export const MinusIcon: Icon = (p) => (
  <LineIcon {...p}>
    <path d="M5 12h14" />
  </LineIcon>
);

export const CrossIcon: Icon = (p) => (
  <LineIcon {...p}>
    <path d="M6 6l12 12M18 6L6 18" />
  </LineIcon>
);

export const DownloadIcon: Icon = (p) => (
  <LineIcon {...p}>
    <path d="M12 3v12M7 10l5 5 5-5M5 20h14" />
  </LineIcon>
);

export const ChevronLeftIcon: Icon = (p) => (
  <LineIcon size={16} strokeWidth={2.2} {...p}>
    <path d="M15 5l-7 7 7 7" />
  </LineIcon>
);

export const ChevronRightIcon: Icon = (p) => (
  <LineIcon size={16} strokeWidth={2.2} {...p}>
    <path d="M9 5l7 7-7 7" />
  </LineIcon>
);

export const FolderIcon: Icon = (p) => (
  <LineIcon size={16} {...p}>
    <path d="M3 6.5A1.5 1.5 0 0 1 4.5 5H9l2 2.5h8.5A1.5 1.5 0 0 1 21 9v9.5a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18.5z" />
  </LineIcon>
);

export const AlertIcon: Icon = (p) => (
  <LineIcon size={14} strokeWidth={2.2} {...p}>
    <circle cx="12" cy="12" r="9" />
    <path d="M12 7.5v5.5M12 16.5v.01" />
  </LineIcon>
);

export const ResetIcon: Icon = (p) => (
  <LineIcon size={15} strokeWidth={2.2} {...p}>
    <path d="M4.5 12a7.5 7.5 0 1 0 2.2-5.3" />
    <path d="M4 3.5v4h4" />
  </LineIcon>
);

export const WrenchIcon: Icon = (p) => (
  <LineIcon size={16} {...p}>
    <path d="M14.5 6.5a4 4 0 0 0 5 5l-8.5 8.5a2 2 0 0 1-3-3l8.5-8.5a4 4 0 0 0-2-2z" />
    <path d="M14.5 6.5l2.5-2.5 3 3-2.5 2.5" />
  </LineIcon>
);

export const WarningIcon: Icon = (p) => (
  <LineIcon size={16} {...p}>
    <path d="M12 3.5l9.5 16.5h-19z" />
    <path d="M12 10v4.5M12 17.5v.01" />
  </LineIcon>
);
