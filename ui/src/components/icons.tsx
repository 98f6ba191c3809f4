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

export const StarIcon = ({ size = 16, filled = false }: P & { filled?: boolean }) => (
  <svg
    width={size}
    height={size}
    viewBox="0 0 24 24"
    fill={filled ? 'currentColor' : 'none'}
    stroke="currentColor"
    strokeWidth="2"
    strokeLinejoin="round"
    aria-hidden="true"
    focusable="false"
  >
    <path d="m12 2 3.1 6.3 6.9 1-5 4.9 1.2 6.8L12 17.8 5.8 21l1.2-6.8-5-4.9 6.9-1z" />
  </svg>
);

export const PlusIcon = ({ size = 16 }: P) => svg(size, <path d="M12 5v14M5 12h14" />);

export const SearchIcon = ({ size = 16 }: P) =>
  svg(size, [<circle key="a" cx="11" cy="11" r="7" />, <path key="b" d="m21 21-4.3-4.3" />]);

export const FolderIcon = ({ size = 16 }: P) =>
  svg(size, <path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" />);

export const TagIcon = ({ size = 16 }: P) =>
  svg(size, [
    <path key="a" d="M20.6 13.4 13.4 20.6a2 2 0 0 1-2.8 0L3 13V3h10l7.6 7.6a2 2 0 0 1 0 2.8z" />,
    <path key="b" d="M7.5 7.5h.01" />,
  ]);

export const FileIcon = ({ size = 16 }: P) =>
  svg(size, [
    <path key="a" d="M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8z" />,
    <path key="b" d="M14 2v6h6" />,
  ]);

export const TrashIcon = ({ size = 16 }: P) =>
  svg(size, [
    <path key="a" d="M3 6h18M8 6V4h8v2M19 6l-1 14a2 2 0 0 1-2 2H8a2 2 0 0 1-2-2L5 6" />,
  ]);

export const EditIcon = ({ size = 16 }: P) =>
  svg(size, <path d="M12 20h9M16.5 3.5a2.1 2.1 0 0 1 3 3L7 19l-4 1 1-4z" />);

export const LinkIcon = ({ size = 16 }: P) =>
  svg(size, [
    <path key="a" d="M18 13v6a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h6" />,
    <path key="b" d="M15 3h6v6M10 14 21 3" />,
  ]);

export const GridIcon = ({ size = 16 }: P) =>
  svg(size, [
    <rect key="a" x="3" y="3" width="7" height="7" rx="1" />,
    <rect key="b" x="14" y="3" width="7" height="7" rx="1" />,
    <rect key="c" x="3" y="14" width="7" height="7" rx="1" />,
    <rect key="d" x="14" y="14" width="7" height="7" rx="1" />,
  ]);

export const ClockIcon = ({ size = 16 }: P) =>
  svg(size, [<circle key="a" cx="12" cy="12" r="10" />, <path key="b" d="M12 6v6l4 2" />]);

export const GearIcon = ({ size = 16 }: P) =>
  svg(size, [
    <circle key="a" cx="12" cy="12" r="3" />,
    <path
      key="b"
      d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z"
    />,
  ]);

export const WandIcon = ({ size = 16 }: P) =>
  svg(size, [
    <path key="a" d="m15 4 5 5L8 21H3v-5z" />,
    <path key="b" d="M19 2v3M17.5 3.5h3M5 3v2M4 4h2" />,
  ]);

export const BackIcon = ({ size = 16 }: P) => svg(size, <path d="m15 18-6-6 6-6" />);

export const CloseIcon = ({ size = 16 }: P) => svg(size, <path d="M18 6 6 18M6 6l12 12" />);

export const HomeIcon = ({ size = 16 }: P) =>
  svg(size, [<path key="a" d="m3 10 9-7 9 7v10a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" />]);

export const ListIcon = ({ size = 16 }: P) =>
  svg(size, <path d="M8 6h13M8 12h13M8 18h13M3 6h.01M3 12h.01M3 18h.01" />);

export const UploadIcon = ({ size = 16 }: P) =>
  svg(size, [
    <path key="a" d="M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4" />,
    <path key="b" d="m17 8-5-5-5 5M12 3v12" />,
  ]);

export const CardIcon = ({ size = 16 }: P) =>
  svg(size, [<rect key="a" x="2" y="5" width="20" height="14" rx="2" />, <path key="b" d="M2 10h20M6 15h4" />]);

export const PersonIcon = ({ size = 16 }: P) =>
  svg(size, [<circle key="a" cx="12" cy="8" r="4" />, <path key="b" d="M4 21v-1a6 6 0 0 1 6-6h4a6 6 0 0 1 6 6v1" />]);
