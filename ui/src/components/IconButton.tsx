import type { ReactNode } from 'react';

// A bare icon is named for screen readers and hover alike; the hover text may
// say more than the name.
export function IconButton({
  label,
  title = label,
  className,
  pressed,
  disabled,
  onClick,
  children,
}: {
  label: string;
  title?: string;
  className?: string;
  pressed?: boolean;
  disabled?: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      className={className ? `icon-btn ${className}` : 'icon-btn'}
      aria-pressed={pressed}
      aria-label={label}
      title={title}
      disabled={disabled}
      onClick={onClick}
    >
      {children}
    </button>
  );
}
