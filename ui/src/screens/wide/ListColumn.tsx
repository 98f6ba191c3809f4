// The wide vault's list column: search, the add button, the backup nudge,
// file progress, the title with folder actions, and the rows.
import type { RefObject } from 'react';
import { IconButton } from '../../components/IconButton';
import { Notice } from '../../components/Notice';
import { EditIcon, PlusIcon, SearchIcon, TrashIcon, UploadIcon } from '../../components/icons';
import { EMPTY_FOLDER_TEXT, EMPTY_FOLDER_TITLE, viewTitle } from '../../vault/model';
import type { FileRow, Folder, ItemSummary, View } from '../../vault/model';
import { EmptyState, FileRowView, ItemRowView, NO_MATCHES, VirtualList } from '../../vault/parts';
import type { BackupReminder } from '../../types';
import type { AddProgress } from './events';

export type FolderDialog =
  | { kind: 'create' }
  | { kind: 'rename'; folder: Folder }
  | { kind: 'delete'; folder: Folder }
  | null;

export function ListColumn({
  view,
  folders,
  fileView,
  searchBox,
  search,
  onSearch,
  onAddFiles,
  onNewItem,
  reminder,
  onBackupNow,
  onSnooze,
  progress,
  currentFolder,
  onFolderDialog,
  loaded,
  vaultEmpty,
  visibleItems,
  visibleFiles,
  selectedItem,
  selectedFile,
  onSelectItem,
  onSelectFile,
}: {
  view: View;
  folders: Folder[];
  fileView: boolean;
  searchBox: RefObject<HTMLInputElement | null>;
  search: string;
  onSearch: (s: string) => void;
  onAddFiles: () => void;
  onNewItem: () => void;
  reminder: BackupReminder | null;
  onBackupNow: () => void;
  onSnooze: () => void;
  progress: AddProgress | null;
  currentFolder: Folder | null;
  onFolderDialog: (d: FolderDialog) => void;
  loaded: boolean;
  vaultEmpty: boolean;
  visibleItems: ItemSummary[];
  visibleFiles: FileRow[];
  selectedItem: string | null;
  selectedFile: string | null;
  onSelectItem: (id: string) => void;
  onSelectFile: (id: string) => void;
}) {
  const rowCount = fileView ? visibleFiles.length : visibleItems.length;
  const emptyFolder = view.kind === 'folder' && search === '' && !vaultEmpty;
  return (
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
          onChange={(e) => onSearch(e.target.value)}
        />
        {search === '' && (
          <kbd className="key-hint" aria-hidden="true">
            /
          </kbd>
        )}
      </div>
      {fileView ? (
        <button type="button" className="btn btn-primary btn-wide" onClick={onAddFiles}>
          <UploadIcon size={15} /> Add Secure File
        </button>
      ) : (
        <button
          type="button"
          className="btn btn-primary btn-wide"
          title="New item  Ctrl+N"
          onClick={onNewItem}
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
            <button type="button" className="btn btn-small" onClick={onBackupNow}>
              Back up now
            </button>
            <button type="button" className="btn btn-small btn-ghost" onClick={onSnooze}>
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
            <IconButton
              className="small-icon"
              label={`Rename folder ${currentFolder.name}`}
              onClick={() => onFolderDialog({ kind: 'rename', folder: currentFolder })}
            >
              <EditIcon size={14} />
            </IconButton>
            <IconButton
              className="small-icon"
              label={`Delete folder ${currentFolder.name}`}
              onClick={() => onFolderDialog({ kind: 'delete', folder: currentFolder })}
            >
              <TrashIcon size={14} />
            </IconButton>
          </>
        )}
        <span className="count muted tabular" aria-label={`${rowCount} shown`}>
          {rowCount}
        </span>
      </div>
      {rowCount === 0 ? (
        loaded && (
          <EmptyState
            title={
              search !== ''
                ? 'No matches'
                : fileView
                  ? 'No secure files yet'
                  : emptyFolder
                    ? EMPTY_FOLDER_TITLE
                    : 'Nothing here yet'
            }
            text={
              search !== ''
                ? NO_MATCHES
                : fileView
                  ? 'Drop files anywhere on this window. They are encrypted before anything is written to disk.'
                  : emptyFolder
                    ? `${EMPTY_FOLDER_TEXT} Ctrl+N adds a new item to it.`
                    : 'Add your first item with Ctrl+N.'
            }
          />
        )
      ) : fileView ? (
        <VirtualList
          rows={visibleFiles}
          selected={selectedFile}
          label={viewTitle(view, folders)}
          renderRow={(f, sel) => <FileRowView file={f} selected={sel} onSelect={onSelectFile} />}
        />
      ) : (
        <VirtualList
          rows={visibleItems}
          selected={selectedItem}
          label={viewTitle(view, folders)}
          renderRow={(i, sel) => <ItemRowView item={i} selected={sel} onSelect={onSelectItem} />}
        />
      )}
    </section>
  );
}
