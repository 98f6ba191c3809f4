import { useEffect, useId, useRef, useState } from 'react';
import type { ReactNode } from 'react';
import { EyeIcon, EyeOffIcon } from './icons';

export const REVEAL_MS = 20_000;

export function PasswordField({
  label,
  value,
  onChange,
  onSubmit,
  placeholder,
  disabled = false,
  invalid = false,
  hint,
  autoFocus = false,
  onBlur,
  children,
}: {
  label: string;
  value: string;
  onChange: (v: string) => void;
  onSubmit?: () => void;
  placeholder?: string;
  disabled?: boolean;
  invalid?: boolean;
  hint?: ReactNode;
  autoFocus?: boolean;
  onBlur?: () => void;
  children?: ReactNode;
}) {
  const id = useId();
  const labelId = useId();
  const actionId = useId();
  const hintId = useId();
  const input = useRef<HTMLInputElement>(null);
  const [revealed, setRevealed] = useState(false);
  const canToggle = value !== '' && !disabled;
  const shown = revealed && canToggle;

  // A revealed value masks itself after 20 s or when the window loses focus.
  useEffect(() => {
    if (!shown) return;
    const t = setTimeout(() => setRevealed(false), REVEAL_MS);
    const onBlur = () => setRevealed(false);
    window.addEventListener('blur', onBlur);
    return () => {
      clearTimeout(t);
      window.removeEventListener('blur', onBlur);
    };
  }, [shown]);

  useEffect(() => {
    if (!canToggle) setRevealed(false);
  }, [canToggle]);

  useEffect(() => {
    if (autoFocus) input.current?.focus();
  }, [autoFocus]);

  const action = shown ? 'Hide' : 'Reveal';
  return (
    <div className="field">
      <label id={labelId} htmlFor={id} className="field-label">
        {label}
      </label>
      <div className={`password-input${invalid ? ' invalid' : ''}`}>
        <input
          ref={input}
          id={id}
          type={shown ? 'text' : 'password'}
          className="mono"
          value={value}
          placeholder={placeholder}
          disabled={disabled}
          aria-invalid={invalid || undefined}
          aria-describedby={hint ? hintId : undefined}
          autoComplete="off"
          autoCorrect="off"
          autoCapitalize="off"
          spellCheck={false}
          onChange={(e) => onChange(e.target.value)}
          onBlur={onBlur}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              onSubmit?.();
            }
          }}
        />
        <button
          type="button"
          className="icon-btn"
          // Named by the field's own label, so the two always say the same.
          aria-labelledby={`${actionId} ${labelId}`}
          title={`${action} ${label.toLowerCase()}`}
          disabled={!canToggle}
          onClick={() => setRevealed((r) => !r)}
        >
          <span id={actionId} hidden>
            {action}
          </span>
          {shown ? <EyeOffIcon /> : <EyeIcon />}
        </button>
      </div>
      {hint && (
        <div id={hintId} className={`field-hint${invalid ? ' invalid' : ''}`}>
          {hint}
        </div>
      )}
      {children}
    </div>
  );
}
