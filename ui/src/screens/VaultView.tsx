// The unlocked window: sidebar, list column and detail column (wide), or the
// single column with tabs (narrow).
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invoke, listen } from '../bridge';
import { Notice } from '../components/Notice';
import { TitleStrip } from '../components/TitleStrip';
import { useToast } from '../components/Toasts';
import {
  ClockIcon,
  EditIcon,
  FileIcon,
  FolderIcon,
  GearIcon,
  GridIcon,
  KeyIcon,
  LockIcon,
  PlusIcon,
  SearchIcon,
  ShieldIcon,
  StarIcon,
  TagIcon,
  TrashIcon,
  UploadIcon,
  WandIcon,
} from '../components/icons';
import { FilePane } from '../vault/FilePane';
import { FolderDeleteDialog, FolderNameDialog } from '../vault/FolderDialogs';
import { ItemEditor } from '../vault/ItemEditor';
import { ItemPane } from '../vault/ItemPane';
import { issueCount, loadLists } from '../vault/lists';
import type { BackupReminder, SecurityReportSummary } from '../vault/lists';
import {
  ALL,
  filterFiles,
  filterItems,
  hasListColumn,
  isFileView,
  issueBadge,
  moveSelection,
  sameView,
  tagCounts,
  typeCounts,
  typeLabel,
  viewTitle,
  visibleTags,
} from '../vault/model';
import type { FileRow, Folder, ItemSummary, ItemView, View } from '../vault/model';
import { EmptyState, FileRowView, ItemRowView, TypeIcon, VirtualList } from '../vault/parts';
import { Generator } from '../panes/Generator';
import { SecurityCentre } from '../panes/SecurityCentre';
import { SettingsPane, asSettings } from '../panes/Settings';
import type { Section, SettingsRecord } from '../panes/Settings';
import { NarrowVault } from './NarrowVault';
import { ShortcutsSheet } from '../vault/ShortcutsSheet';
import { shortcutFor } from '../vault/shortcuts';

export const SHORTCUT_LINE = '/ to search  ·  Ctrl+N new item  ·  Ctrl+L lock  ·  ? all shortcuts';
const NO_MATCHES =
  'Search covers names, tags and website addresses — not the contents of your secrets, which stay encrypted.';
const DROP_TEXT =
  'Files are encrypted before anything reaches the disk, under a key of their own. Filenames are encrypted too — on disk they are opaque identifiers.';

type Editor = { kind: 'closed' } | { kind: 'new' } | { kind: 'edit'; id: string };
type FolderDialog = { kind: 'create' } | { kind: 'rename'; folder: Folder } | { kind: 'delete'; folder: Folder } | null;

export function VaultView({ narrow, onLocked }: { narrow: boolean; onLocked: () => void }) {
  return (
    <>
      <TitleStrip />
      {narrow ? <NarrowVault onLocked={onLocked} /> : <WideVault onLocked={onLocked} />}
    </>
  );
}

function isField(el: Element | null): boolean {
  if (!el) return false;
  const tag = el.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || (el as HTMLElement).isContentEditable;
}

type Toast = ReturnType<typeof useToast>;

// Copies go through the same commands as the copy buttons, so the core's
// toast and clipboard clearing follow as usual. A missing target says so.
function runItemShortcut(
  action: string,
  item: ItemView | null,
  toast: Toast,
  setEditor: (e: Editor) => void,
): boolean {
  if (item === null) return false;
  const has = (key: string) => item.fields.some((f) => f.key === key && f.hasValue);
  const report = (r: { ok: boolean; error?: { code: string; message: string } }) => {
    if (!r.ok && r.error && r.error.code !== 'locked') toast('danger', r.error.message);
  };
  const copyField = (key: string, missing: string) => {
    if (!has(key)) toast('info', missing);
    else void invoke('item_copy_field', { id: item.id, fieldKey: key }).then(report);
  };
  switch (action) {
    case 'copyUser':
      copyField('username', 'This item has no user name.');
      return true;
    case 'copyPassword':
      copyField('password', 'This item has no password.');
      return true;
    case 'copyCode':
      if (!item.hasTotp) toast('info', 'This item has no one-time code.');
      else void invoke('totp_copy', { id: item.id }).then(report);
      return true;
    case 'openWebsite': {
      const site = item.fields.find((f) => f.kind === 'url' && f.hasValue);
      if (!site) toast('info', 'This item has no website.');
      else void invoke('open_url', { id: item.id, fieldKey: site.key }).then(report);
      return true;
    }
    case 'edit':
      setEditor({ kind: 'edit', id: item.id });
      return true;
    default:
      return false;
  }
}

function filesAddedText(n: number): string {
  return n === 1 ? 'File encrypted and stored.' : `${n} files encrypted and stored.`;
}

interface AddProgress {
  done: number;
  total: number;
  name: string | null;
}

// "files:progress" while a large file is stored: {name, done, total} in bytes.
export function readProgress(payload: unknown): AddProgress | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const p = payload as Record<string, unknown>;
  if (typeof p.done !== 'number' || typeof p.total !== 'number' || p.total <= 0) return null;
  return { done: p.done, total: p.total, name: typeof p.name === 'string' ? p.name : null };
}

function WideVault({ onLocked }: { onLocked: () => void }) {
  const toast = useToast();
  const [view, setView] = useState<View>(ALL);
  const [items, setItems] = useState<ItemSummary[]>([]);
  const [folders, setFolders] = useState<Folder[]>([]);
  const [files, setFiles] = useState<FileRow[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [report, setReport] = useState<SecurityReportSummary | null>(null);
  const [reminder, setReminder] = useState<BackupReminder | null>(null);
  const [settings, setSettings] = useState<SettingsRecord | null>(null);
  const [section, setSection] = useState<Section>('security');
  const [selectedItem, setSelectedItem] = useState<string | null>(null);
  const [selectedFile, setSelectedFile] = useState<string | null>(null);
  const [editor, setEditor] = useState<Editor>({ kind: 'closed' });
  const [search, setSearch] = useState('');
  const [folderDialog, setFolderDialog] = useState<FolderDialog>(null);
  const [itemView, setItemView] = useState<ItemView | null>(null);
  const [itemLoading, setItemLoading] = useState(false);
  const [itemGeneration, setItemGeneration] = useState(0);
  const [showAllTags, setShowAllTags] = useState(false);
  const [progress, setProgress] = useState<AddProgress | null>(null);
  const searchBox = useRef<HTMLInputElement>(null);

  const reload = useCallback(async () => {
    const r = await loadLists(true);
    if (!r.ok) {
      if (r.error.code !== 'locked') toast('danger', r.error.message);
      return;
    }
    setItems(r.lists.items);
    setFolders(r.lists.folders);
    setFiles(r.lists.files);
    setLoaded(true);
    void invoke<SecurityReportSummary>('security_report').then((x) => {
      if (x.ok && x.value && typeof x.value === 'object') setReport(x.value);
    });
    void invoke<BackupReminder>('backup_reminder').then((x) => {
      if (x.ok && x.value && typeof x.value === 'object') setReminder(x.value);
    });
  }, [toast]);

  // Start: lists, settings, the search box focused, events.
  useEffect(() => {
    void reload();
    void invoke('settings_get').then((r) => {
      const s = r.ok ? asSettings(r.value) : null;
      if (s) setSettings(s);
    });
    searchBox.current?.focus();
    const offs = [
      listen('clipboard:copied', (n) => toast('success', `Copied. Clipboard clears in ${String(n)}s.`)),
      listen('clipboard:cleared', () => toast('info', 'Clipboard cleared.')),
      listen('clipboard:clear-failed', () =>
        toast('info', 'Could not verify the clipboard, so it was left as-is.'),
      ),
      listen('clipboard:clear-deferred', () =>
        toast('info', 'The clipboard could not be cleared in the background; it is cleared when Wrenfold has the focus again.'),
      ),
      listen('files:added', (ids) => {
        const list = Array.isArray(ids) ? ids.filter((x): x is string => typeof x === 'string') : [];
        setProgress(null);
        if (list.length === 0) return;
        toast('success', filesAddedText(list.length));
        void reload();
        setView({ kind: 'files' });
        setSelectedFile(list[0]);
      }),
      listen('files:add-failed', (message) => {
        setProgress(null);
        toast('danger', typeof message === 'string' ? message : 'Something went wrong.');
      }),
      listen('files:progress', (payload) => {
        const p = readProgress(payload);
        setProgress(p && p.done < p.total ? p : null);
      }),
    ];
    return () => offs.forEach((off) => off());
  }, [reload, toast]);

  const fileView = isFileView(view);
  const visibleItems = useMemo(() => filterItems(items, view, search), [items, view, search]);
  const visibleFiles = useMemo(() => filterFiles(files, view, search), [files, view, search]);
  const editorOpen = editor.kind !== 'closed';

  // The item view follows the selection; an answer for an earlier one is ignored.
  const itemAsked = useRef(0);
  const markPending = useRef<string | null>(null);
  useEffect(() => {
    const n = ++itemAsked.current;
    if (selectedItem === null || editorOpen) {
      setItemView(null);
      setItemLoading(false);
      return;
    }
    setItemLoading(true);
    const id = selectedItem;
    void invoke<ItemView>('item_get', { id }).then((r) => {
      if (n !== itemAsked.current) return;
      setItemLoading(false);
      setItemView(r.ok ? r.value : null);
      // Marking the item used saves the whole index: it goes after the read,
      // not in front of it.
      if (markPending.current === id) {
        markPending.current = null;
        void invoke('item_mark_used', { id }).then((m) => {
          if (m.ok) void reload();
        });
      }
    });
  }, [selectedItem, editorOpen, itemGeneration, reload]);

  const lock = useCallback(async () => {
    const r = await invoke('vault_lock');
    if (r.ok) onLocked();
    else toast('danger', r.error.message);
  }, [onLocked, toast]);

  const choose = (v: View, at: Section = 'security') => {
    setView(v);
    setEditor({ kind: 'closed' });
    setSearch('');
    setSection(at);
  };

  const readReminder = useCallback(() => {
    void invoke<BackupReminder>('backup_reminder').then((x) => {
      if (x.ok && x.value && typeof x.value === 'object') setReminder(x.value);
    });
  }, []);

  const selectItem = (id: string) => {
    markPending.current = id;
    setSelectedItem(id);
    setEditor({ kind: 'closed' });
    // Pressed again while shown: nothing is read, so it is marked at once.
    if (id === selectedItem && itemView?.id === id) {
      markPending.current = null;
      void invoke('item_mark_used', { id }).then((r) => {
        if (r.ok) void reload();
      });
    }
  };

  const addFiles = async () => {
    const r = await invoke<string[]>('file_add_dialog', { attachedTo: null });
    if (!r.ok) {
      if (r.error.code !== 'locked') toast('danger', r.error.message);
      return;
    }
    const ids = Array.isArray(r.value) ? r.value : [];
    if (ids.length === 0) return;
    await reload();
    setSelectedFile(ids[0]);
    toast('success', filesAddedText(ids.length));
  };

  // Keyboard: one handler for the whole window.
  const listShown = hasListColumn(view);
  const shownItem = !fileView && listShown && !editorOpen ? itemView : null;
  const keyNow = {
    fileView,
    listShown,
    visibleItems,
    visibleFiles,
    selectedItem,
    selectedFile,
    search,
    lock,
    shownItem,
    editorOpen,
    toast,
  };
  const keyState = useRef(keyNow);
  keyState.current = keyNow;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const s = keyState.current;
      const key = e.key.toLowerCase();
      const mod = (e.ctrlKey || e.metaKey) && !e.altKey;
      const active = document.activeElement;
      const inSearch = active === searchBox.current;
      // A dialog owns the keyboard while it is open.
      if (active instanceof Element && active.closest('[role="dialog"]')) return;
      const action = shortcutFor(e, {
        inField: isField(active),
        textSelected: (window.getSelection()?.toString() ?? '') !== '',
        editorOpen: s.editorOpen,
        itemShown: s.shownItem !== null,
      });
      if (action !== null && runItemShortcut(action, s.shownItem, s.toast, setEditor)) {
        e.preventDefault();
        return;
      }
      // The editor handles its own save and cancel.
      if (action === 'save' || action === 'cancel') return;
      if (action === 'help') {
        e.preventDefault();
        setSheetOpen(true);
      } else if (mod && key === 'l') {
        e.preventDefault();
        void s.lock();
      } else if (mod && key === 'n') {
        e.preventDefault();
        setEditor({ kind: 'new' });
      } else if (mod && (key === 'k' || key === 'f')) {
        e.preventDefault();
        searchBox.current?.focus();
        searchBox.current?.select();
      } else if (e.key === '/' && !mod && !isField(active)) {
        e.preventDefault();
        searchBox.current?.focus();
      } else if (e.key === 'Escape' && s.search !== '') {
        // A dialog handles its own Escape and stops it there.
        e.preventDefault();
        setSearch('');
      } else if (e.key === 'Escape' && inSearch) {
        e.preventDefault();
        searchBox.current?.blur();
      } else if (
        // Without a list the arrows scroll the tool pane as usual.
        s.listShown &&
        (e.key === 'ArrowDown' || e.key === 'ArrowUp') &&
        (!isField(active) || inSearch)
      ) {
        const step = e.key === 'ArrowDown' ? 1 : -1;
        if (s.fileView) {
          const next = moveSelection(s.visibleFiles.map((f) => f.id), s.selectedFile, step);
          if (next === null) return;
          e.preventDefault();
          setSelectedFile(next);
        } else {
          const next = moveSelection(s.visibleItems.map((i) => i.id), s.selectedItem, step);
          if (next === null) return;
          e.preventDefault();
          setSelectedItem(next);
          setEditor({ kind: 'closed' });
        }
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const [sheetOpen, setSheetOpen] = useState(false);

  const snooze = async () => {
    const r = await invoke('backup_reminder_snooze');
    if (!r.ok) {
      if (r.error.code !== 'locked') toast('danger', r.error.message);
      return;
    }
    const x = await invoke<BackupReminder>('backup_reminder');
    if (x.ok && x.value) setReminder(x.value);
    else if (!x.ok && x.error.code !== 'locked') toast('danger', x.error.message);
  };

  const currentFolder = view.kind === 'folder' ? (folders.find((f) => f.id === view.id) ?? null) : null;
  const rowCount = fileView ? visibleFiles.length : visibleItems.length;

  // Detail column.
  let detail: React.ReactNode;
  if (editorOpen) {
    detail = (
      <ItemEditor
        key={editor.kind === 'edit' ? editor.id : 'new'}
        editId={editor.kind === 'edit' ? editor.id : null}
        folders={folders}
        onCancel={() => setEditor({ kind: 'closed' })}
        onSaved={(id) => {
          setEditor({ kind: 'closed' });
          setSelectedItem(id);
          setItemGeneration((g) => g + 1);
          void reload();
        }}
      />
    );
  } else if (view.kind === 'settings') {
    detail = (
      <SettingsPane
        settings={settings}
        onSettings={setSettings}
        section={section}
        onSection={setSection}
        onVaultChanged={() => {
          setSelectedItem(null);
          setSelectedFile(null);
          void reload();
        }}
        onBackupMade={readReminder}
      />
    );
  } else if (view.kind === 'security') {
    detail = (
      <SecurityCentre
        onOpenItem={(id) => {
          choose(ALL);
          selectItem(id);
        }}
        onSettings={(s) => {
          const next = asSettings(s);
          if (next) setSettings(next);
        }}
      />
    );
  } else if (view.kind === 'generator') {
    detail = <Generator />;
  } else if (fileView) {
    const file = visibleFiles.find((f) => f.id === selectedFile);
    detail = file ? (
      <FilePane
        key={file.id}
        file={file}
        onChanged={() => void reload()}
        onDeleted={() => {
          setSelectedFile(null);
          void reload();
        }}
      />
    ) : (
      <EmptyState title={files.length === 0 ? 'Drop files here' : 'Select a file'} text={DROP_TEXT} />
    );
  } else if (itemView) {
    detail = (
      <ItemPane
        item={itemView}
        onOpenTag={(tag) => {
          setView({ kind: 'tag', tag });
          setSearch('');
        }}
        onEdit={() => setEditor({ kind: 'edit', id: itemView.id })}
        onDeleted={() => {
          setSelectedItem(null);
          void reload();
        }}
        onChanged={() => {
          void reload();
          setItemGeneration((g) => g + 1);
        }}
      />
    );
  } else if (itemLoading) {
    detail = (
      <div className="pane">
        <div className="loading" role="status" aria-label="Loading">
          <span className="shimmer" style={{ width: '50%', height: 22 }} />
          <span className="shimmer" style={{ width: '80%' }} />
          <span className="shimmer" style={{ width: '70%' }} />
        </div>
      </div>
    );
  } else {
    detail = (
      <EmptyState
        title={items.length === 0 ? 'Your vault is empty' : 'Select an item'}
        text={<span className="shortcut-line">{SHORTCUT_LINE}</span>}
      />
    );
  }

  return (
    <main className={hasListColumn(view) ? 'vault-view wide' : 'vault-view wide no-list'} aria-label="Vault">
      <Sidebar
        view={view}
        items={items}
        folders={folders}
        files={files}
        issues={issueCount(report)}
        showAllTags={showAllTags}
        onToggleTags={() => setShowAllTags((s) => !s)}
        onChoose={choose}
        onNewFolder={() => setFolderDialog({ kind: 'create' })}
        onLock={() => void lock()}
      />
      {hasListColumn(view) && (
        <section className="list-column" aria-label="List">
          <div className="search">
            <SearchIcon size={15} />
            <input
              ref={searchBox}
              type="search"
              aria-label={fileView ? 'Search files' : 'Search vault'}
              placeholder={fileView ? 'Search files…' : 'Search vault…'}
              value={search}
              autoComplete="off"
              spellCheck={false}
              onChange={(e) => setSearch(e.target.value)}
            />
            {search === '' && (
              <kbd className="key-hint" aria-hidden="true">
                /
              </kbd>
            )}
          </div>
          {fileView ? (
            <button type="button" className="btn btn-primary btn-wide" onClick={() => void addFiles()}>
              <UploadIcon size={15} /> Add Secure File
            </button>
          ) : (
            <button
              type="button"
              className="btn btn-primary btn-wide"
              title="New item  Ctrl+N"
              onClick={() => setEditor({ kind: 'new' })}
            >
              <PlusIcon size={15} /> Add Item
            </button>
          )}
          {reminder?.due && (
            <Notice tone="warning" className="nudge">
              <p>
                {reminder.lastBackupAt
                  ? 'Your last backup is more than two weeks old.'
                  : 'This vault has never been backed up.'}
              </p>
              <div className="button-row">
                <button type="button" className="btn btn-small" onClick={() => choose({ kind: 'settings' }, 'backup')}>
                  Back up now
                </button>
                <button type="button" className="btn btn-small btn-ghost" onClick={() => void snooze()}>
                  Later
                </button>
              </div>
            </Notice>
          )}
          {progress && (
            <div className="add-progress">
              <span className="small secondary">
                {progress.name ? `Encrypting ${progress.name}…` : 'Encrypting…'}
              </span>
              <progress
                max={progress.total}
                value={progress.done}
                aria-label="Encrypting file"
              />
            </div>
          )}
          <div className="list-title">
            <h2>{viewTitle(view, folders)}</h2>
            {currentFolder && (
              <>
                <button
                  type="button"
                  className="icon-btn small-icon"
                  aria-label={`Rename folder ${currentFolder.name}`}
                  title={`Rename folder ${currentFolder.name}`}
                  onClick={() => setFolderDialog({ kind: 'rename', folder: currentFolder })}
                >
                  <EditIcon size={14} />
                </button>
                <button
                  type="button"
                  className="icon-btn small-icon"
                  aria-label={`Delete folder ${currentFolder.name}`}
                  title={`Delete folder ${currentFolder.name}`}
                  onClick={() => setFolderDialog({ kind: 'delete', folder: currentFolder })}
                >
                  <TrashIcon size={14} />
                </button>
              </>
            )}
            <span className="count muted tabular" aria-label={`${rowCount} shown`}>
              {rowCount}
            </span>
          </div>
          {rowCount === 0 ? (
            loaded && (
              <EmptyState
                title={search !== '' ? 'No matches' : fileView ? 'No secure files yet' : 'Nothing here yet'}
                text={
                  search !== ''
                    ? NO_MATCHES
                    : fileView
                      ? 'Drop files anywhere on this window. They are encrypted before anything is written to disk.'
                      : 'Add your first item with Ctrl+N.'
                }
              />
            )
          ) : fileView ? (
            <VirtualList
              rows={visibleFiles}
              selected={selectedFile}
              label={viewTitle(view, folders)}
              renderRow={(f, sel) => <FileRowView file={f} selected={sel} onSelect={setSelectedFile} />}
            />
          ) : (
            <VirtualList
              rows={visibleItems}
              selected={selectedItem}
              label={viewTitle(view, folders)}
              renderRow={(i, sel) => <ItemRowView item={i} selected={sel} onSelect={selectItem} />}
            />
          )}
        </section>
      )}
      <section className="detail-column" aria-label="Details">
        {detail}
      </section>

      {folderDialog && folderDialog.kind !== 'delete' && (
        <FolderNameDialog
          folder={folderDialog.kind === 'rename' ? folderDialog.folder : null}
          folders={folders}
          onClose={() => setFolderDialog(null)}
          onDone={(id, name) => {
            const created = folderDialog.kind === 'create';
            setFolderDialog(null);
            void reload();
            if (created) {
              toast('success', `Folder “${name}” created.`);
              setView({ kind: 'folder', id });
              setSearch('');
            } else {
              toast('success', `Folder renamed to “${name}”.`);
            }
          }}
        />
      )}
      {folderDialog?.kind === 'delete' && (
        <FolderDeleteDialog
          folder={folderDialog.folder}
          onClose={() => setFolderDialog(null)}
          onDone={() => {
            const gone = folderDialog.folder;
            setFolderDialog(null);
            void reload();
            toast('success', `Folder “${gone.name}” deleted. No items were removed.`);
            if (view.kind === 'folder' && view.id === gone.id) setView(ALL);
          }}
        />
      )}
      {sheetOpen && <ShortcutsSheet onClose={() => setSheetOpen(false)} />}
    </main>
  );
}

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
  icon: React.ReactNode;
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

function Sidebar({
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
            badgeTitle={`${issues} findings`}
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
          <button type="button" className="icon-btn small-icon" aria-label="New folder" title="New folder" onClick={onNewFolder}>
            <PlusIcon size={14} />
          </button>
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
