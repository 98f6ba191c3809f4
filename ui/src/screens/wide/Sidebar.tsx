// The wide vault's navigation: views, categories, folders, tags, files and tools.
import { useMemo } from 'react';
import type { ReactNode } from 'react';
import { countText } from '../../format';
import { IconButton } from '../../components/IconButton';
import {
  ClockIcon,
  FileIcon,
  FolderIcon,
  GearIcon,
  GridIcon,
  KeyIcon,
  LockIcon,
  PlusIcon,
  ShieldIcon,
  StarIcon,
  TagIcon,
  WandIcon,
} from '../../components/icons';
import { ALL, issueBadge, sameView, tagCounts, typeCounts, typeLabel, visibleTags } from '../../vault/model';
import type { FileRow, Folder, ItemSummary, View } from '../../vault/model';
import { TypeIcon } from '../../vault/parts';

function NavEntry({
  current,
  icon,
  label,
  count,
  badge,
  badgeTitle,
  onClick,
}: {
  current: boolean;
  icon: ReactNode;
  label: string;
  count?: number;
  badge?: string;
  badgeTitle?: string;
  onClick: () => void;
}) {
  return (
    <li>
      <button
        type="button"
        className={current ? 'nav-entry current' : 'nav-entry'}
        aria-current={current ? 'page' : undefined}
        onClick={onClick}
      >
        <span className="nav-icon">{icon}</span>
        <span className="nav-label">{label}</span>
        {count !== undefined && <span className="nav-count tabular">{count}</span>}
        {badge !== undefined && (
          <span className="nav-badge" title={badgeTitle}>
            {badge}
          </span>
        )}
      </button>
    </li>
  );
}

export function Sidebar({
  view,
  items,
  folders,
  files,
  issues,
  showAllTags,
  onToggleTags,
  onChoose,
  onNewFolder,
  onLock,
}: {
  view: View;
  items: ItemSummary[];
  folders: Folder[];
  files: FileRow[];
  issues: number;
  showAllTags: boolean;
  onToggleTags: () => void;
  onChoose: (v: View) => void;
  onNewFolder: () => void;
  onLock: () => void;
}) {
  const types = useMemo(() => typeCounts(items), [items]);
  const tags = useMemo(() => tagCounts(items), [items]);
  const shownTags = visibleTags(tags, showAllTags, view.kind === 'tag' ? view.tag : null);
  const envCount = files.filter((f) => f.isEnv).length;
  const is = (v: View) => sameView(view, v);
  return (
    <nav className="sidebar" aria-label="Vault navigation">
      <div className="status-chip">
        <span className="dot" aria-hidden="true" /> Vault unlocked
      </div>
      <div className="nav-scroll">
        <h3 className="nav-group">Vault</h3>
        <ul>
          <NavEntry current={is(ALL)} icon={<GridIcon />} label="All Items" count={items.length} onClick={() => onChoose(ALL)} />
          <NavEntry
            current={is({ kind: 'favorites' })}
            icon={<StarIcon />}
            label="Favorites"
            count={items.filter((i) => i.favorite).length}
            onClick={() => onChoose({ kind: 'favorites' })}
          />
          <NavEntry current={is({ kind: 'recent' })} icon={<ClockIcon />} label="Recent" onClick={() => onChoose({ kind: 'recent' })} />
          <NavEntry
            current={is({ kind: 'security' })}
            icon={<ShieldIcon />}
            label="Security Center"
            badge={issues > 0 ? issueBadge(issues) : undefined}
            badgeTitle={countText(issues, 'finding')}
            onClick={() => onChoose({ kind: 'security' })}
          />
        </ul>
        {types.length > 1 && (
          <>
            <h3 className="nav-group">Categories</h3>
            <ul>
              {types.map(({ type, count }) => (
                <NavEntry
                  key={type}
                  current={is({ kind: 'type', type })}
                  icon={<TypeIcon type={type} />}
                  label={typeLabel(type)}
                  count={count}
                  onClick={() => onChoose({ kind: 'type', type })}
                />
              ))}
            </ul>
          </>
        )}
        <div className="nav-group-row">
          <h3 className="nav-group">Folders</h3>
          <IconButton className="small-icon" label="New folder" onClick={onNewFolder}>
            <PlusIcon size={14} />
          </IconButton>
        </div>
        {folders.length === 0 ? (
          <p className="nav-hint">An item belongs to one folder. Add one with the plus button above.</p>
        ) : (
          <ul>
            {folders.map((f) => (
              <NavEntry
                key={f.id}
                current={is({ kind: 'folder', id: f.id })}
                icon={<FolderIcon />}
                label={f.name}
                count={f.itemCount}
                onClick={() => onChoose({ kind: 'folder', id: f.id })}
              />
            ))}
          </ul>
        )}
        {tags.length > 0 && (
          <>
            <h3 className="nav-group">Tags</h3>
            <ul>
              {shownTags.map(({ tag, count }) => (
                <NavEntry
                  key={tag}
                  current={is({ kind: 'tag', tag })}
                  icon={<TagIcon />}
                  label={tag}
                  count={count}
                  onClick={() => onChoose({ kind: 'tag', tag })}
                />
              ))}
            </ul>
            {tags.length > 12 && (
              <button type="button" className="btn btn-small btn-ghost nav-more" onClick={onToggleTags}>
                {showAllTags ? 'Show fewer' : `Show all ${tags.length} tags`}
              </button>
            )}
          </>
        )}
        <h3 className="nav-group">Files</h3>
        <ul>
          <NavEntry current={is({ kind: 'files' })} icon={<FileIcon />} label="All Files" count={files.length} onClick={() => onChoose({ kind: 'files' })} />
          {envCount > 0 && (
            <NavEntry current={is({ kind: 'env' })} icon={<KeyIcon />} label="Environment Files" count={envCount} onClick={() => onChoose({ kind: 'env' })} />
          )}
        </ul>
        <h3 className="nav-group">Tools</h3>
        <ul>
          <NavEntry current={is({ kind: 'generator' })} icon={<WandIcon />} label="Generator" onClick={() => onChoose({ kind: 'generator' })} />
          <NavEntry current={is({ kind: 'settings' })} icon={<GearIcon />} label="Settings" onClick={() => onChoose({ kind: 'settings' })} />
        </ul>
      </div>
      <button type="button" className="btn btn-wide lock-button" title="Lock vault  Ctrl+L" onClick={onLock}>
        <LockIcon size={15} /> Lock Vault
      </button>
    </nav>
  );
}
