// Small pieces of the vault window: type icons, avatars, rows, the virtual list,
// empty states and the auto-hiding of revealed values.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { ReactNode } from 'react';
import { CardIcon, FileIcon, KeyIcon, LockIcon, PersonIcon, ShieldIcon, StarIcon } from '../components/icons';
import { RelativeTime } from '../components/small';
import { avatarHue, avatarLetter, lighterColor, serviceMark } from './avatar';
import { formatSize } from '../format';
import { ROW_HEIGHT, typeIcon, virtualWindow } from './model';
import type { FileRow, ItemSummary } from './model';

export const MASK = '••••••••••••';
export const REVEAL_MS = 20_000;
export const NO_MATCHES =
  'Search covers names, user names and emails, tags and website addresses — not passwords, notes or other secret fields, which stay encrypted.';

export function TypeIcon({ type, size = 16 }: { type: string; size?: number }) {
  const icon = typeIcon(type);
  if (icon === 'key') return <KeyIcon size={size} />;
  if (icon === 'shield') return <ShieldIcon size={size} />;
  if (icon === 'card') return <CardIcon size={size} />;
  if (icon === 'person') return <PersonIcon size={size} />;
  return <LockIcon size={size} />;
}

export function Avatar({ item }: { item: Pick<ItemSummary, 'urlHost' | 'name' | 'itemType'> }) {
  const mark = serviceMark(item.urlHost);
  const badge = (
    <span className="avatar-badge">
      <TypeIcon type={item.itemType} size={9} />
    </span>
  );
  if (mark) {
    return (
      <span className="avatar avatar-mark" aria-hidden="true">
        <svg width={16} height={16} viewBox="0 0 24 24" focusable="false">
          <path d={mark.path} fill={lighterColor(mark.hex) ?? 'var(--text)'} />
        </svg>
        {badge}
      </span>
    );
  }
  const hue = avatarHue(item.urlHost, item.name);
  return (
    <span
      className="avatar"
      aria-hidden="true"
      style={{
        background: `hsl(${hue}, 42%, 22%)`,
        borderColor: `hsl(${hue}, 40%, 32%)`,
        color: `hsl(${hue}, 70%, 76%)`,
      }}
    >
      {avatarLetter(item.name)}
      {badge}
    </span>
  );
}

// Who and where: "ann@example.org · github.com", so accounts at one site tell apart.
export function rowSubtitle(item: Pick<ItemSummary, 'userName' | 'urlHost'>): string | null {
  const parts = [item.userName, item.urlHost].filter((p): p is string => p !== null && p !== '');
  return parts.length > 0 ? parts.join(' · ') : null;
}

export function ItemRowView({
  item,
  selected,
  onSelect,
}: {
  item: ItemSummary;
  selected: boolean;
  onSelect: (id: string) => void;
}) {
  return (
    <ListRow
      selected={selected}
      onSelect={() => onSelect(item.id)}
      avatar={<Avatar item={item} />}
      name={item.name || 'Untitled'}
      sub={
        rowSubtitle(item) ??
        (item.lastUsedAt !== null ? (
          <>
            Used <RelativeTime ms={item.lastUsedAt} />
          </>
        ) : null)
      }
    >
      {item.favorite && (
        <span className="fav-star" title="Favorite">
          <StarIcon size={12} filled />
          <span className="sr-only">Favorite</span>
        </span>
      )}
      {item.hasTotp && (
        <span className="pill" title="Has a one-time code">
          2FA
        </span>
      )}
      {item.strengthLevel === 'weak' && (
        <span className="pill pill-danger" title="Weak password">
          Weak
        </span>
      )}
    </ListRow>
  );
}

export function FileRowView({
  file,
  selected,
  onSelect,
}: {
  file: FileRow;
  selected: boolean;
  onSelect: (id: string) => void;
}) {
  return (
    <ListRow
      selected={selected}
      onSelect={() => onSelect(file.id)}
      avatar={
        <span className="avatar file-avatar" aria-hidden="true">
          {file.isEnv ? <KeyIcon size={15} /> : <FileIcon size={15} />}
        </span>
      }
      name={file.name}
      sub={formatSize(file.size)}
    >
      {file.sensitivity === 'private_key' && (
        <span className="pill pill-warning" title="Private key">
          Key
        </span>
      )}
      {file.sensitivity === 'likely_secrets' && (
        <span className="pill" title="Likely contains credentials">
          Secrets
        </span>
      )}
    </ListRow>
  );
}

// One selectable row of the list column: avatar, name, a line under it, badges.
function ListRow({
  selected,
  onSelect,
  avatar,
  name,
  sub,
  children,
}: {
  selected: boolean;
  onSelect: () => void;
  avatar: ReactNode;
  name: string;
  sub: ReactNode;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      className={selected ? 'row selected' : 'row'}
      aria-current={selected || undefined}
      onClick={onSelect}
    >
      {avatar}
      <span className="row-text">
        <span className="row-name">{name}</span>
        <span className="row-sub">{sub}</span>
      </span>
      <span className="row-badges">{children}</span>
    </button>
  );
}

// Builds only the rows near the viewport; the content keeps the whole list's
// height so the scroll bar reflects all of it.
export function VirtualList<T extends { id: string }>({
  rows,
  selected,
  renderRow,
  label,
}: {
  rows: T[];
  selected: string | null;
  renderRow: (row: T, selected: boolean) => ReactNode;
  label: string;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(600);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    setHeight(el.clientHeight);
    const ro = new ResizeObserver(() => setHeight(el.clientHeight));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  // Keep a row chosen from the keyboard in view.
  const selectedIndex = selected === null ? -1 : rows.findIndex((r) => r.id === selected);
  useEffect(() => {
    const el = box.current;
    if (!el || selectedIndex < 0) return;
    const top = selectedIndex * ROW_HEIGHT;
    if (top < el.scrollTop) el.scrollTop = top;
    else if (top + ROW_HEIGHT > el.scrollTop + el.clientHeight) {
      el.scrollTop = top + ROW_HEIGHT - el.clientHeight;
    }
  }, [selectedIndex]);

  const onScroll = useCallback(() => {
    if (box.current) setScrollTop(box.current.scrollTop);
  }, []);

  const { start, end } = virtualWindow(scrollTop, height, rows.length);
  const built = rows.slice(start, end);
  return (
    <div ref={box} className="vlist" onScroll={onScroll}>
      <div role="list" aria-label={label} style={{ height: rows.length * ROW_HEIGHT }} className="vlist-inner">
        {built.map((r, i) => (
          <div
            role="listitem"
            key={r.id}
            className="vrow"
            style={{ transform: `translateY(${(start + i) * ROW_HEIGHT}px)` }}
          >
            {renderRow(r, r.id === selected)}
          </div>
        ))}
      </div>
    </div>
  );
}

export function EmptyState({ title, text }: { title: string; text: ReactNode }) {
  return (
    <div className="empty-state">
      <h2>{title}</h2>
      <p className="secondary">{text}</p>
    </div>
  );
}

// A revealed value forgets itself after 20 s and when the window loses focus.
export function useAutoHide(shown: boolean, hide: () => void, ms = REVEAL_MS): void {
  const hideRef = useRef(hide);
  hideRef.current = hide;
  useEffect(() => {
    if (!shown) return;
    const t = setTimeout(() => hideRef.current(), ms);
    const onBlur = () => hideRef.current();
    window.addEventListener('blur', onBlur);
    return () => {
      clearTimeout(t);
      window.removeEventListener('blur', onBlur);
    };
  }, [shown, ms]);
}
