// Creating, renaming and deleting folders.
import { useId, useState } from 'react';
import { invoke } from '../bridge';
import { ConfirmDialog, Dialog } from '../components/Dialog';
import { folderDeleteText, folderNameTaken } from './model';
import type { Folder } from './model';

export const FOLDER_NAME_MAX = 64;

export function FolderNameDialog({
  folder,
  folders,
  onClose,
  onDone,
}: {
  folder: Folder | null;
  folders: Folder[];
  onClose: () => void;
  onDone: (id: string, name: string) => void;
}) {
  const [text, setText] = useState(folder?.name ?? '');
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const id = useId();
  const name = text.trim();
  const taken = folderNameTaken(name, folders, folder?.id ?? null);
  const can = name !== '' && !taken && !running;
  const shownError = taken ? 'A folder with that name already exists.' : error;

  const submit = async () => {
    if (!can) return;
    setRunning(true);
    const r = folder
      ? await invoke('folder_rename', { id: folder.id, name })
      : await invoke('folder_create', { name });
    setRunning(false);
    if (!r.ok) {
      setError(r.error.message);
      return;
    }
    onDone(folder ? folder.id : String(r.value), name);
  };

  return (
    <Dialog
      title={folder ? 'Rename folder' : 'New folder'}
      onClose={onClose}
      footer={
        <>
          <button type="button" className="btn" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn btn-primary" disabled={!can} onClick={() => void submit()}>
            {folder ? 'Rename' : 'Create'}
          </button>
        </>
      }
    >
      <div className="field">
        <label className="field-label" htmlFor={id}>
          Name
        </label>
        <input
          id={id}
          className={shownError ? 'input invalid' : 'input'}
          data-autofocus
          maxLength={FOLDER_NAME_MAX}
          placeholder="Work"
          value={text}
          aria-invalid={shownError ? true : undefined}
          aria-describedby={`${id}-hint`}
          onChange={(e) => {
            setText(e.target.value);
            setError(null);
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              void submit();
            }
          }}
        />
        <div id={`${id}-hint`} className={shownError ? 'field-hint invalid' : 'field-hint'}>
          {shownError ?? 'An item belongs to one folder. Tags label it in more than one way.'}
        </div>
      </div>
    </Dialog>
  );
}

export function FolderDeleteDialog({
  folder,
  onClose,
  onDone,
}: {
  folder: Folder;
  onClose: () => void;
  onDone: () => void;
}) {
  const [error, setError] = useState<string | null>(null);
  return (
    <ConfirmDialog
      title={`Delete “${folder.name}”?`}
      confirmLabel="Delete folder"
      onClose={onClose}
      onConfirm={async () => {
        const r = await invoke('folder_delete', { id: folder.id });
        if (r.ok) onDone();
        else setError(r.error.message);
      }}
      consequence={
        <>
          <p>{folderDeleteText(folder.itemCount)}</p>
          {error && (
            <p className="field-hint invalid gap-top" role="alert">
              {error}
            </p>
          )}
        </>
      }
    />
  );
}
