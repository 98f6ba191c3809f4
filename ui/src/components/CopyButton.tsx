import { useEffect, useRef, useState } from 'react';
import type { Result } from '../bridge';
import { IconButton } from './IconButton';
import { CopyIcon, TickIcon } from './icons';
import { useToast } from './Toasts';
import { toastFailure } from '../hooks';

export const COPIED_MS = 1600;

export function CopyButton({
  label,
  copy,
  disabled = false,
  visible = false,
}: {
  label: string;
  copy: () => Promise<Result<unknown>>;
  disabled?: boolean;
  // A labelled button rather than a bare icon; the tick still shows the copy.
  visible?: boolean;
}) {
  const toast = useToast();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  const onClick = async () => {
    const r = await copy();
    if (!r.ok) {
      toastFailure(toast, r.error);
      return;
    }
    setCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  const text = copied ? `${label} copied` : label;
  if (visible) {
    return (
      <button type="button" className="btn" disabled={disabled} onClick={() => void onClick()}>
        {copied ? <TickIcon /> : <CopyIcon />}
        {label}
        <span className="sr-only" role="status">
          {copied ? 'Copied' : ''}
        </span>
      </button>
    );
  }
  return (
    <IconButton label={text} disabled={disabled} onClick={() => void onClick()}>
      {copied ? <TickIcon /> : <CopyIcon />}
    </IconButton>
  );
}
