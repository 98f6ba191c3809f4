// What the settings sections share: the group card, the choice row, the busy
// marker and reading a settings record.
import { useCallback, useId, useState } from 'react';
import type { ReactNode } from 'react';
import { useLive } from '../../hooks';
import type { SettingsRecord } from '../../types';

// A settings record is an object; anything else the core sent is not adopted.
export function asSettings(v: unknown): SettingsRecord | null {
  return v && typeof v === 'object' && !Array.isArray(v) ? (v as SettingsRecord) : null;
}

export function Group({ title, description, children }: { title: string; description?: ReactNode; children: ReactNode }) {
  const id = useId();
  return (
    <section className="card settings-group" aria-labelledby={id}>
      <h2 id={id}>{title}</h2>
      {description && <p className="secondary small">{description}</p>}
      {children}
    </section>
  );
}

export function Select({
  label,
  value,
  options,
  onChange,
  disabled,
}: {
  label: string;
  value: number;
  options: [number, string][];
  onChange: (v: number) => void;
  disabled: boolean;
}) {
  const id = useId();
  // A value set elsewhere that is not among the choices is still shown as it is.
  const all = options.some(([v]) => v === value) ? options : [...options, [value, `${value} seconds`] as [number, string]];
  return (
    <div className="setting-row">
      <label htmlFor={id}>{label}</label>
      <select
        id={id}
        className="input select"
        value={value}
        disabled={disabled}
        onChange={(e) => onChange(Number(e.target.value))}
      >
        {all.map(([v, text]) => (
          <option key={v} value={v}>
            {text}
          </option>
        ))}
      </select>
    </div>
  );
}

export function useBusy(): [string | null, (name: string, work: () => Promise<void>) => Promise<void>] {
  const [busy, setBusy] = useState<string | null>(null);
  const live = useLive();
  const run = useCallback(
    async (name: string, work: () => Promise<void>) => {
      setBusy(name);
      try {
        await work();
      } finally {
        if (live.current) setBusy(null);
      }
    },
    [live],
  );
  return [busy, run];
}
