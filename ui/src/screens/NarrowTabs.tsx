// The narrow vault's tabs: the dashboard, the searchable list and the categories;
// and the files list its dashboard opens.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { invoke } from '../bridge';
import { BackIcon, FileIcon, KeyIcon, SearchIcon, ShieldIcon } from '../components/icons';
import { useToast } from '../components/Toasts';
import { toastFailure, useInvokeOrToast } from '../hooks';
import { sortByName } from '../format';
import { FilePane } from '../vault/FilePane';
import { issueCount } from '../vault/lists';
import type { SecurityReportSummary } from '../vault/lists';
import { ALL, EMPTY_FOLDER_TEXT, EMPTY_FOLDER_TITLE, filterItems, typeLabel, typesInPickerOrder } from '../vault/model';
import type { FileRow, Folder, ItemSummary, ItemType } from '../vault/model';
import { EmptyState, FileRowView, ItemRowView, NO_MATCHES, TypeIcon } from '../vault/parts';
import { addFilesFromDialog } from './wide/events';

export type Tool = 'files' | 'generator' | 'security';
export const TOOLS: [Tool, string][] = [
  ['files', 'Files'],
  ['generator', 'Generator'],
  ['security', 'Security Center'],
];

function Figure({ label, value, onClick }: { label: string; value: number | string; onClick?: () => void }) {
  const body = (
    <>
      <span className="figure-value tabular">{value}</span>
      <span className="figure-label secondary">{label}</span>
    </>
  );
  return onClick ? (
    <button type="button" className="figure" onClick={onClick}>
      {body}
    </button>
  ) : (
    <div className="figure">{body}</div>
  );
}

export function Home({
  items,
  report,
  onOpen,
  onAll,
  onTool,
}: {
  items: ItemSummary[];
  report: SecurityReportSummary | null;
  onOpen: (id: string) => void;
  onAll: () => void;
  onTool: (t: Tool) => void;
}) {
  const recent = useMemo(
    () =>
      items
        .filter((i) => i.lastUsedAt !== null)
        .sort((a, b) => (b.lastUsedAt ?? 0) - (a.lastUsedAt ?? 0))
        .slice(0, 4),
    [items],
  );
  const findings = issueCount(report);
  return (
    <div className="narrow-section">
      <h1>Dashboard</h1>
      <div className="figures">
        <Figure label="All Items" value={items.length} onClick={onAll} />
        <Figure label="Favorites" value={items.filter((i) => i.favorite).length} />
        <Figure label="Passwords" value={items.filter((i) => i.strengthBits !== null).length} />
        <Figure label="Secure Notes" value={items.filter((i) => i.itemType === 'secure_note').length} />
      </div>
      {report && !report.empty && (
        <div className="score-card">
          <Figure label="Security Score" value={report.score} onClick={() => onTool('security')} />
          <p className="secondary">
            {findings === 0
              ? 'Nothing needs attention right now.'
              : findings === 1
                ? '1 finding to look at.'
                : `${findings} findings to look at.`}
          </p>
        </div>
      )}
      <ul className="plain-list tools" aria-label="Tools">
        {TOOLS.map(([tool, label]) => (
          <li key={tool}>
            <button type="button" className="nav-entry" onClick={() => onTool(tool)}>
              <span className="nav-icon">
                {tool === 'files' ? <FileIcon size={15} /> : tool === 'generator' ? <KeyIcon size={15} /> : <ShieldIcon size={15} />}
              </span>
              <span className="nav-label">{label}</span>
            </button>
          </li>
        ))}
      </ul>
      <div className="section-head">
        <h2>Recent</h2>
        <button type="button" className="btn btn-small btn-ghost" onClick={onAll}>
          View all
        </button>
      </div>
      {recent.length === 0 ? (
        items.length === 0 ? (
          <EmptyState title="Your vault is empty" text="Add your first item with the + button." />
        ) : (
          <EmptyState title="Nothing opened yet" text="Items you open will appear here." />
        )
      ) : (
        <ul className="plain-list">
          {recent.map((i) => (
            <li key={i.id}>
              <ItemRowView item={i} selected={false} onSelect={onOpen} />
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function ItemsTab({
  items,
  folders,
  search,
  onSearch,
  typeFilter,
  folderFilter,
  onType,
  onOpen,
}: {
  items: ItemSummary[];
  folders: Folder[];
  search: string;
  onSearch: (s: string) => void;
  typeFilter: ItemType | null;
  folderFilter: string | null;
  onType: (t: ItemType | null) => void;
  onOpen: (id: string) => void;
}) {
  const types = useMemo(() => typesInPickerOrder(items), [items]);
  const shown = useMemo(() => {
    let list = items;
    if (typeFilter !== null) list = list.filter((i) => i.itemType === typeFilter);
    if (folderFilter !== null) list = list.filter((i) => i.folder === folderFilter);
    return filterItems(list, ALL, search);
  }, [items, typeFilter, folderFilter, search]);
  const emptyFolder = folderFilter !== null && typeFilter === null && items.length > 0;
  const heading =
    folderFilter !== null
      ? (folders.find((f) => f.id === folderFilter)?.name ?? 'Folder')
      : typeFilter !== null
        ? typeLabel(typeFilter)
        : 'All Items';
  return (
    <div className="narrow-section">
      <h1>{heading}</h1>
      <div className="search">
        <SearchIcon size={15} />
        <input
          type="search"
          aria-label="Search vault"
          placeholder="Search vault…"
          value={search}
          autoComplete="off"
          spellCheck={false}
          onChange={(e) => onSearch(e.target.value)}
        />
      </div>
      <div className="chips" role="group" aria-label="Types">
        <button
          type="button"
          className={typeFilter === null && folderFilter === null ? 'chip on' : 'chip'}
          aria-pressed={typeFilter === null && folderFilter === null}
          onClick={() => onType(null)}
        >
          All
        </button>
        {types.map(({ type }) => (
          <button
            key={type}
            type="button"
            className={typeFilter === type ? 'chip on' : 'chip'}
            aria-pressed={typeFilter === type}
            onClick={() => onType(typeFilter === type ? null : type)}
          >
            {typeLabel(type)}
          </button>
        ))}
      </div>
      {shown.length === 0 ? (
        <EmptyState
          title={search !== '' ? 'No matches' : emptyFolder ? EMPTY_FOLDER_TITLE : 'Nothing here yet'}
          text={
            search !== ''
              ? NO_MATCHES
              : emptyFolder
                ? `${EMPTY_FOLDER_TEXT} The + button adds a new item to it.`
                : 'Add your first item with the + button.'
          }
        />
      ) : (
        <ul className="plain-list">
          {shown.map((i) => (
            <li key={i.id}>
              <ItemRowView item={i} selected={false} onSelect={onOpen} />
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function Categories({
  items,
  folders,
  onFolder,
  onType,
}: {
  items: ItemSummary[];
  folders: Folder[];
  onFolder: (id: string) => void;
  onType: (t: ItemType) => void;
}) {
  const types = useMemo(() => typesInPickerOrder(items), [items]);
  return (
    <div className="narrow-section">
      <h1>Categories</h1>
      <h2>Folders</h2>
      {folders.length === 0 ? (
        <p className="secondary">No folders yet. An item belongs to one folder; create them on the desktop app.</p>
      ) : (
        <ul className="plain-list">
          {folders.map((f) => (
            <li key={f.id}>
              <button type="button" className="nav-entry" onClick={() => onFolder(f.id)}>
                <span className="nav-label">{f.name}</span>
                <span className="nav-count tabular">{f.itemCount}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
      <h2>Types</h2>
      <ul className="plain-list">
        {types.map(({ type, count }) => (
          <li key={type}>
            <button type="button" className="nav-entry" onClick={() => onType(type)}>
              <span className="nav-icon">
                <TypeIcon type={type} />
              </span>
              <span className="nav-label">{typeLabel(type)}</span>
              <span className="nav-count tabular">{count}</span>
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}

// Files in the narrow window: the list, or one file over it.
export function FilesTab() {
  const toast = useToast();
  const call = useInvokeOrToast();
  const [files, setFiles] = useState<FileRow[] | null>(null);
  const [open, setOpen] = useState<string | null>(null);
  const reload = useCallback(async () => {
    const r = await invoke('files_list');
    if (r.ok) setFiles(Array.isArray(r.value) ? sortByName(r.value) : []);
    else toastFailure(toast, r.error);
  }, [toast]);
  useEffect(() => {
    void reload();
  }, [reload]);

  const shown = files?.find((f) => f.id === open) ?? null;
  if (shown) {
    return (
      <>
        <button type="button" className="btn btn-ghost back" onClick={() => setOpen(null)}>
          <BackIcon size={15} /> Files
        </button>
        <FilePane
        file={shown}
        onChanged={() => void reload()}
        onDeleted={() => {
          setOpen(null);
          void reload();
        }}
        />
      </>
    );
  }
  const add = async () => {
    if ((await addFilesFromDialog(call, toast)).length > 0) await reload();
  };
  return (
    <div className="narrow-section">
      <div className="section-head">
        <h1>Files</h1>
        <button type="button" className="btn btn-small" onClick={() => void add()}>
          Add files…
        </button>
      </div>
      {files !== null && files.length === 0 ? (
        <EmptyState title="No files yet" text="Files you add are encrypted before anything reaches the disk." />
      ) : (
        <ul className="plain-list">
          {(files ?? []).map((f) => (
            <li key={f.id}>
              <FileRowView file={f} selected={false} onSelect={setOpen} />
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
