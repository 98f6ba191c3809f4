// Inline icons: decorative, hidden from screen readers.
import type { ReactElement } from 'react';

type P = { size?: number };

function svg(size: number, children: ReactElement | ReactElement[]): ReactElement {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="2"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {children}
    </svg>
  );
}

export const TickIcon = ({ size = 16 }: P) => svg(size, <path d="M20 6 9 17l-5-5" />);

export const WarningIcon = ({ size = 16 }: P) =>
  svg(size, [
    <path key="a" d="M10.3 3.9 1.8 18a2 2 0 0 0 1.7 3h17a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0z" />,
    <path key="b" d="M12 9v4M12 17h.01" />,
  ]);

export const InfoIcon = ({ size = 16 }: P) =>
  svg(size, [<circle key="a" cx="12" cy="12" r="10" />, <path key="b" d="M12 16v-4M12 8h.01" />]);

export const EyeIcon = ({ size = 16 }: P) =>
  svg(size, [
    <path key="a" d="M1 12s4-8 11-8 11 8 11 8-4 8-11 8-11-8-11-8z" />,
    <circle key="b" cx="12" cy="12" r="3" />,
  ]);

export const EyeOffIcon = ({ size = 16 }: P) =>
  svg(size, [
    <path key="a" d="M17.9 17.9A10.7 10.7 0 0 1 12 20c-7 0-11-8-11-8a19.8 19.8 0 0 1 5.1-5.9M9.9 4.2A9.1 9.1 0 0 1 12 4c7 0 11 8 11 8a19.9 19.9 0 0 1-2.2 3.2" />,
    <path key="b" d="M1 1l22 22M14.1 14.1a3 3 0 0 1-4.2-4.2" />,
  ]);

export const CopyIcon = ({ size = 16 }: P) =>
  svg(size, [
    <rect key="a" x="9" y="9" width="13" height="13" rx="2" />,
    <path key="b" d="M5 15H4a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h9a2 2 0 0 1 2 2v1" />,
  ]);

export const KeyIcon = ({ size = 16 }: P) =>
  svg(size, [
    <circle key="a" cx="7.5" cy="15.5" r="5.5" />,
    <path key="b" d="m21 2-9.6 9.6M15.5 7.5l3 3L22 7l-3-3" />,
  ]);

export const ShieldIcon = ({ size = 16 }: P) =>
  svg(size, <path d="M12 22s8-4 8-10V5l-8-3-8 3v7c0 6 8 10 8 10z" />);

export const LockIcon = ({ size = 16 }: P) =>
  svg(size, [
    <rect key="a" x="3" y="11" width="18" height="11" rx="2" />,
    <path key="b" d="M7 11V7a5 5 0 0 1 10 0v4" />,
  ]);

export const RefreshIcon = ({ size = 16 }: P) =>
  svg(size, [
    <path key="a" d="M23 4v6h-6M1 20v-6h6" />,
    <path key="b" d="M3.5 9a9 9 0 0 1 14.9-3.4L23 10M1 14l4.6 4.4A9 9 0 0 0 20.5 15" />,
  ]);

export const SaveIcon = ({ size = 16 }: P) =>
  svg(size, [
    <path key="a" d="M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4" />,
    <path key="b" d="M7 10l5 5 5-5M12 15V3" />,
  ]);

export const HelpIcon = ({ size = 16 }: P) =>
  svg(size, [
    <circle key="a" cx="12" cy="12" r="10" />,
    <path key="b" d="M9.1 9a3 3 0 0 1 5.8 1c0 2-3 3-3 3M12 17h.01" />,
  ]);
