// The unlocked vault in a wide window: sidebar, list column and detail column.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { ReactNode } from 'react';
import { useToast } from '../../components/Toasts';
import { useInvokeOrToast } from '../../hooks';
import { Generator } from '../../panes/Generator';
import { SecurityCentre } from '../../panes/SecurityCentre';
import { SettingsPane, asSettings } from '../../panes/Settings';
import type { Section } from '../../panes/Settings';
import { FilePane } from '../../vault/FilePane';
import { FolderDeleteDialog, FolderNameDialog } from '../../vault/FolderDialogs';
import { ItemEditor } from '../../vault/ItemEditor';
import type { EditorHandle } from '../../vault/ItemEditor';
import { ItemPane } from '../../vault/ItemPane';
import { issueCount } from '../../vault/lists';
import {
  ALL,
  filterFiles,
  filterItems,
  hasListColumn,
  isFileView,
  newItemFolder,
  selectionAfterSwitch,
} from '../../vault/model';
import type { View } from '../../vault/model';
import { EmptyState } from '../../vault/parts';
import { ShortcutsSheet } from '../../vault/ShortcutsSheet';
import { useLock, useSettingsRecord, useVaultLists } from '../../vault/useVault';
import type { LayoutProps } from '../../vault/useVault';
import { useWindowKeys } from './keys';
import type { Editor } from './keys';
import { ListColumn } from './ListColumn';
import type { FolderDialog } from './ListColumn';
import { addFilesFromDialog, useVaultEvents } from './events';
import type { AddProgress } from './events';
import { useShownItem } from './shownItem';
import { Sidebar } from './Sidebar';

export const SHORTCUT_LINE = '/ to search  ·  Ctrl+N new item  ·  Ctrl+L lock  ·  ? all shortcuts';
const DROP_TEXT =
  'Files are encrypted before anything reaches the disk, under a key of their own. Filenames are encrypted too — on disk they are opaque identifiers.';

export function WideVault({ onLocked, openItem, onItemShown }: LayoutProps) {
  const toast = useToast();
  const call = useInvokeOrToast();
  const [view, setView] = useState<View>(ALL);
  const { items, folders, files, loaded, report, reminder, setReminder, readReminder, reload, patchItem, refreshItem } = useVaultLists({
    wide: true,
  });
  const [settings, setSettings] = useSettingsRecord();
  const [section, setSection] = useState<Section>('security');
  const [selectedItem, setSelectedItem] = useState<string | null>(openItem);
  const [selectedFile, setSelectedFile] = useState<string | null>(null);
  const [editor, setEditor] = useState<Editor>({ kind: 'closed' });
  const [search, setSearch] = useState('');
  const [folderDialog, setFolderDialog] = useState<FolderDialog>(null);
  const [itemGeneration, setItemGeneration] = useState(0);
  const [showAllTags, setShowAllTags] = useState(false);
  const [progress, setProgress] = useState<AddProgress | null>(null);
  const [sheetOpen, setSheetOpen] = useState(false);
  const searchBox = useRef<HTMLInputElement>(null);
  const editorHandle = useRef<EditorHandle>(null);

  // Every change of view: the selection stays only if the new list has it.
  const show = (v: View) => {
    const next = selectionAfterSwitch(v, { items, files }, { item: selectedItem, file: selectedFile });
    setView(v);
    setSelectedItem(next.item);
    setSelectedFile(next.file);
  };
  // Events subscribe once, so they reach the latest lists through a ref.
  const showNow = useRef(show);
  showNow.current = show;
  const showFromEvent = useCallback((v: View) => showNow.current(v), []);

  // Start: lists and the search box focused.
  useEffect(() => {
    void reload();
    searchBox.current?.focus();
  }, [reload]);
  useVaultEvents({ toast, reload, setProgress, setView: showFromEvent, setSelectedFile });

  const fileView = isFileView(view);
  const visibleItems = useMemo(() => filterItems(items, view, search), [items, view, search]);
  const visibleFiles = useMemo(() => filterFiles(files, view, search), [files, view, search]);
  const editorOpen = editor.kind !== 'closed';

  const { itemView, itemLoading, markUsed } = useShownItem({ selectedItem, editorOpen, itemGeneration, patchItem });
  const itemShown = !fileView && hasListColumn(view) ? selectedItem : null;
  useEffect(() => onItemShown(itemShown), [itemShown, onItemShown]);

  const lock = useLock(onLocked);

  // Leaving an editor that holds changes asks first, as Escape does.
  const leave = (then: () => void) => {
    if (editorOpen && editorHandle.current) editorHandle.current.leave(then);
    else then();
  };

  const choose = (v: View, at: Section = 'security') => {
    show(v);
    setEditor({ kind: 'closed' });
    setSearch('');
    setSection(at);
  };

  const selectItem = (id: string) => {
    markUsed(id);
    setSelectedItem(id);
    setEditor({ kind: 'closed' });
  };

  const newItem = () => {
    if (editor.kind === 'new') return;
    const folder = newItemFolder(view);
    leave(() => setEditor({ kind: 'new', folder }));
  };
  const showItem = (id: string) =>
    leave(() => {
      setSelectedItem(id);
      setEditor({ kind: 'closed' });
    });

  const addFiles = async () => {
    const ids = await addFilesFromDialog(call, toast);
    if (ids.length === 0) return;
    await reload();
    setSelectedFile(ids[0]);
  };

  const listShown = hasListColumn(view);
  const shownItem = !fileView && listShown && !editorOpen ? itemView : null;
  const openSheet = useCallback(() => setSheetOpen(true), []);
  useWindowKeys(
    {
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
      newItem,
      showItem,
    },
    { setEditor, setSearch, setSelectedFile, openSheet },
    searchBox,
  );

  const snooze = async () => {
    const r = await call('backup_reminder_snooze');
    if (!r.ok) return;
    const x = await call('backup_reminder');
    if (x.ok && x.value) setReminder(x.value);
  };

  const currentFolder = view.kind === 'folder' ? (folders.find((f) => f.id === view.id) ?? null) : null;

  // Detail column.
  let detail: ReactNode;
  if (editorOpen) {
    detail = (
      <ItemEditor
        ref={editorHandle}
        key={editor.kind === 'edit' ? editor.id : 'new'}
        editId={editor.kind === 'edit' ? editor.id : null}
        folders={folders}
        startFolder={editor.kind === 'new' ? editor.folder : null}
        onCancel={() => setEditor({ kind: 'closed' })}
        onSaved={(id) => {
          setEditor({ kind: 'closed' });
          setSelectedItem(id);
          setItemGeneration((g) => g + 1);
          void refreshItem(id);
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
          show({ kind: 'tag', tag });
          setSearch('');
        }}
        onEdit={() => setEditor({ kind: 'edit', id: itemView.id })}
        onDeleted={() => {
          setSelectedItem(null);
          void refreshItem(itemView.id, true);
        }}
        onChanged={() => {
          void refreshItem(itemView.id);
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
        onChoose={(v) => leave(() => choose(v))}
        onNewFolder={() => setFolderDialog({ kind: 'create' })}
        onLock={() => void lock()}
      />
      {hasListColumn(view) && (
        <ListColumn
          view={view}
          folders={folders}
          fileView={fileView}
          searchBox={searchBox}
          search={search}
          onSearch={setSearch}
          onAddFiles={() => void addFiles()}
          onNewItem={newItem}
          reminder={reminder}
          onBackupNow={() => leave(() => choose({ kind: 'settings' }, 'backup'))}
          onSnooze={() => void snooze()}
          progress={progress}
          currentFolder={currentFolder}
          onFolderDialog={setFolderDialog}
          loaded={loaded}
          vaultEmpty={items.length === 0}
          visibleItems={visibleItems}
          visibleFiles={visibleFiles}
          selectedItem={selectedItem}
          selectedFile={selectedFile}
          onSelectItem={(id) => leave(() => selectItem(id))}
          onSelectFile={setSelectedFile}
        />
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
              show({ kind: 'folder', id });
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
            if (view.kind === 'folder' && view.id === gone.id) show(ALL);
          }}
        />
      )}
      {sheetOpen && <ShortcutsSheet onClose={() => setSheetOpen(false)} />}
    </main>
  );
}
