// Small shared blocks: relative time, date, loading placeholder, tab strip.
import { useEffect, useState } from 'react';
import { formatDate, relativeTime } from '../format';

export function RelativeTime({ ms }: { ms: number | null | undefined }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(t);
  }, []);
  const text = relativeTime(ms, now);
  if (!text || ms === null || ms === undefined) return null;
  return <time dateTime={new Date(ms).toISOString()}>{text}</time>;
}

export function DateText({ ms }: { ms: number }) {
  return <time dateTime={new Date(ms).toISOString()}>{formatDate(ms)}</time>;
}

export function LoadingPlaceholder({ lines = 3, label = 'Loading' }: { lines?: number; label?: string }) {
  return (
    <div className="loading" role="status" aria-label={label}>
      {Array.from({ length: lines }, (_, i) => (
        <span key={i} className="shimmer" style={{ width: `${90 - i * 15}%` }} />
      ))}
    </div>
  );
}

export interface Tab {
  id: string;
  label: string;
  count?: number;
}

export function TabStrip({
  tabs,
  selected,
  onSelect,
  label,
}: {
  tabs: Tab[];
  selected: string;
  onSelect: (id: string) => void;
  label: string;
}) {
  return (
    <div className="tabs" role="tablist" aria-label={label}>
      {tabs.map((t) => (
        <button
          key={t.id}
          type="button"
          role="tab"
          aria-selected={t.id === selected}
          className={t.id === selected ? 'tab selected' : 'tab'}
          onClick={() => onSelect(t.id)}
        >
          {t.label}
          {t.count !== undefined && t.count > 0 && <span className="tab-count">{t.count}</span>}
        </button>
      ))}
    </div>
  );
}
