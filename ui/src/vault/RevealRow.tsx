// One secret shown on request: masked until revealed, hidden again by itself,
// copied through the core without being shown.
import { useState } from 'react';
import type { Result } from '../bridge';
import { CopyButton } from '../components/CopyButton';
import { IconButton } from '../components/IconButton';
import { EyeIcon, EyeOffIcon } from '../components/icons';
import { useToast } from '../components/Toasts';
import { toastFailure, useLive } from '../hooks';
import { MASK, useAutoHide } from './parts';

// The revealed value, or null while masked; `toggle` asks the core for it or hides it.
export function useRevealed(ask: () => Promise<Result<string>>): { revealed: string | null; toggle: () => Promise<void> } {
  const toast = useToast();
  const live = useLive();
  const [revealed, setRevealed] = useState<string | null>(null);
  useAutoHide(revealed !== null, () => setRevealed(null));
  const toggle = async () => {
    if (revealed !== null) {
      setRevealed(null);
      return;
    }
    const r = await ask();
    if (!live.current) return;
    if (r.ok) setRevealed(typeof r.value === 'string' ? r.value : '');
    else toastFailure(toast, r.error);
  };
  return { revealed, toggle };
}

// `name` finishes "Reveal …", "Hide …".
export function RevealToggle({
  name,
  shown,
  disabled,
  onToggle,
}: {
  name: string;
  shown: boolean;
  disabled?: boolean;
  onToggle: () => void;
}) {
  return (
    <IconButton label={`${shown ? 'Hide' : 'Reveal'} ${name}`} disabled={disabled} onClick={onToggle}>
      {shown ? <EyeOffIcon /> : <EyeIcon />}
    </IconButton>
  );
}

export function MaskedValue({ label }: { label: string }) {
  return (
    <span className="value mono masked" role="img" aria-label={`${label}, hidden`}>
      {MASK}
    </span>
  );
}

// `label` heads the row and names the masked value; `name` goes into the
// reveal and copy buttons' texts.
export function RevealRow({
  label,
  name,
  hasValue,
  emptyText,
  labelClass,
  multiline = false,
  copyWhenEmpty = false,
  reveal,
  copy,
}: {
  label: string;
  name: string;
  hasValue: boolean;
  emptyText: string;
  labelClass?: string;
  multiline?: boolean;
  copyWhenEmpty?: boolean;
  reveal: () => Promise<Result<string>>;
  copy: () => Promise<Result<unknown>>;
}) {
  const { revealed, toggle } = useRevealed(reveal);
  return (
    <div className={multiline ? 'field-row multiline' : 'field-row'}>
      {labelClass ? (
        <dt className={labelClass} title={label}>
          {label}
        </dt>
      ) : (
        <dt>{label}</dt>
      )}
      <dd>
        {!hasValue ? (
          <span className="value muted">{emptyText}</span>
        ) : revealed !== null ? (
          <span className="value mono selectable revealed">{revealed}</span>
        ) : (
          <MaskedValue label={label} />
        )}
        <span className="row-actions">
          <RevealToggle name={name} shown={revealed !== null} disabled={!hasValue} onToggle={() => void toggle()} />
          <CopyButton label={`Copy ${name}`} disabled={!hasValue && !copyWhenEmpty} copy={copy} />
        </span>
      </dd>
    </div>
  );
}
