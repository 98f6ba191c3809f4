import type { ReactNode } from 'react';
import { InfoIcon, TickIcon, WarningIcon } from './icons';

export type NoticeTone = 'info' | 'success' | 'warning' | 'danger';

export function ToneIcon({ tone }: { tone: NoticeTone }) {
  if (tone === 'success') return <TickIcon />;
  if (tone === 'info') return <InfoIcon />;
  return <WarningIcon />;
}

// Warning and danger notices are announced as alerts.
export function Notice({
  tone,
  children,
  className,
  quiet = false,
}: {
  tone: NoticeTone;
  children: ReactNode;
  className?: string;
  // A notice whose text changes by itself announces through a live region of its own.
  quiet?: boolean;
}) {
  const alert = !quiet && (tone === 'warning' || tone === 'danger');
  return (
    <div
      className={`notice notice-${tone}${className ? ' ' + className : ''}`}
      role={alert ? 'alert' : undefined}
    >
      <span className="notice-icon">
        <ToneIcon tone={tone} />
      </span>
      <div className="notice-body">{children}</div>
    </div>
  );
}
