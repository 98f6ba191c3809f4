// One stored file: its preview, environment values one at a time, and the
// export, replace, rename and delete actions.
import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { ConfirmDialog, Dialog } from '../components/Dialog';
import { Notice } from '../components/Notice';
import { EditIcon, RefreshIcon, SaveIcon, TrashIcon } from '../components/icons';
import { DateText, LoadingPlaceholder } from '../components/small';
import { useToast } from '../components/Toasts';
import { countText, formatSize } from '../format';
import { toastFailure, useInvokeOrToast, useLatest } from '../hooks';
import { fileKind } from './model';
import type { FilePreview, FileRow } from './model';
import { RevealRow } from './RevealRow';

export function FilePane({
  file,
  onChanged,
  onDeleted,
}: {
  file: FileRow;
  onChanged: () => void;
  onDeleted: () => void;
}) {
  const toast = useToast();
  const call = useInvokeOrToast();
  const [preview, setPreview] = useState<FilePreview | null>(null);
  const [loading, setLoading] = useState(true);
  const [dialog, setDialog] = useState<'rename' | 'export' | 'delete' | null>(null);
  const [busy, setBusy] = useState(false);
  const [version, setVersion] = useState(0);
  const begin = useLatest();

  const load = useCallback(() => {
    const latest = begin();
    setLoading(true);
    setPreview(null);
    void invoke('file_preview', { id: file.id }).then((r) => {
      if (!latest()) return;
      setLoading(false);
      if (r.ok) {
        setPreview(r.value);
        setVersion((v) => v + 1);
      } else {
        toastFailure(toast, r.error);
      }
    });
  }, [file.id, toast, begin]);

  useEffect(() => {
    setDialog(null);
    load();
  }, [load]);

  const replace = async () => {
    setBusy(true);
    const r = await call('file_replace', { id: file.id });
    setBusy(false);
    if (!r.ok) return;
    if (r.value !== true) return;
    toast('success', 'File replaced.');
    onChanged();
    load();
  };

  const exportFile = async () => {
    setDialog(null);
    setBusy(true);
    const r = await call('file_export', { id: file.id });
    setBusy(false);
    if (r.ok && r.value !== null) toast('success', `Exported to ${r.value}`);
  };

  const remove = async () => {
    setBusy(true);
    const r = await call('file_delete', { id: file.id });
    setBusy(false);
    if (!r.ok) return;
    setDialog(null);
    toast('success', 'File deleted.');
    onDeleted();
  };

  const meta = [fileKind(file), formatSize(file.size)];
  if (file.isEnv && preview?.kind === 'env') meta.push(countText(preview.envKeys.length, 'variable'));

  return (
    <article className="pane file-pane" aria-label={file.name}>
      <header className="pane-head">
        <div className="pane-title">
          <h1 className="selectable">{file.name}</h1>
          <div className="pane-meta">
            {meta.map((m) => (
              <span key={m} className="secondary">
                {m} ·
              </span>
            ))}
            <span className="secondary">
              Updated <DateText ms={file.updatedAt} />
            </span>
            <span className="pill pill-success" title="Encrypted at rest under its own key">
              Encrypted
            </span>
            {file.attachedTo !== null && <span className="pill">Attachment</span>}
          </div>
        </div>
        <div className="pane-actions">
          <button type="button" className="btn btn-small" onClick={() => setDialog('rename')}>
            <EditIcon size={14} />
            Rename file
          </button>
          <button type="button" className="btn btn-small" disabled={busy} onClick={() => void replace()}>
            <RefreshIcon size={14} />
            Replace
          </button>
        </div>
      </header>

      <div className="pane-body">
        {file.sensitivityNote && (
          <Notice tone={file.sensitivity === 'private_key' ? 'warning' : 'info'}>
            {file.sensitivityNote}
          </Notice>
        )}
        {loading && (
<LoadingPlaceholder lines={4} label="Decrypting preview" />
        )}
        {preview?.kind === 'env' && <EnvPreview key={`${file.id}:${version}`} fileId={file.id} preview={preview} />}
        {preview?.kind === 'text' && <TextPreview key={`${file.id}:${version}`} preview={preview} />}
        {preview?.kind === 'binary' && (
          <p className="secondary">
            This is a binary file, stored byte for byte. There is nothing useful to show on screen —
            export it to open it in another application.
          </p>
        )}
      </div>

      <footer className="pane-foot">
        <span className="secondary small">
          Added <DateText ms={file.createdAt} />
        </span>
        <div className="button-row">
          <button type="button" className="btn btn-small" disabled={busy} onClick={() => setDialog('export')}>
            <SaveIcon size={14} />
            Export…
          </button>
          <button
            type="button"
            className="btn btn-small btn-ghost danger-text"
            disabled={busy}
            onClick={() => setDialog('delete')}
          >
            <TrashIcon size={14} />
            Delete
          </button>
        </div>
      </footer>

      {dialog === 'rename' && (
        <RenameDialog
          fileId={file.id}
          name={file.name}
          onClose={() => setDialog(null)}
          onRenamed={() => {
            setDialog(null);
            toast('success', 'File renamed.');
            onChanged();
          }}
        />
      )}
      {dialog === 'export' && (
        <ConfirmDialog
          title="Export this file?"
          confirmLabel="Choose location and export"
          destructive={false}
          onClose={() => setDialog(null)}
          onConfirm={exportFile}
          consequence={
            <>
              <p>
                This file will leave the encrypted vault and be written to your disk unencrypted,
                readable only by your user account (and by any program you run).
              </p>
              <p className="gap-top">
                Once it is out, <strong>we cannot guarantee it can be securely erased</strong> — on
                SSDs and copy-on-write filesystems, deleting a file does not reliably destroy the
                underlying data.
              </p>
            </>
          }
        />
      )}
      {dialog === 'delete' && (
        <ConfirmDialog
          title={`Delete “${file.name}”?`}
          confirmLabel="Delete permanently"
          onClose={() => setDialog(null)}
          onConfirm={remove}
          consequence={
            <>
              <p>Its encrypted contents and its key are both removed.</p>
              <p className="gap-top">
                <strong>This cannot be undone.</strong> There is no trash.
              </p>
            </>
          }
        />
      )}
    </article>
  );
}

function RenameDialog({
  fileId,
  name,
  onClose,
  onRenamed,
}: {
  fileId: string;
  name: string;
  onClose: () => void;
  onRenamed: () => void;
}) {
  const call = useInvokeOrToast();
  const [text, setText] = useState(name);
  const [running, setRunning] = useState(false);
  const can = text.trim() !== '' && !running;
  const submit = async () => {
    if (!can) return;
    setRunning(true);
    const r = await call('file_rename', { id: fileId, name: text });
    setRunning(false);
    if (r.ok) onRenamed();
  };
  return (
    <Dialog
      title="Rename file"
      onClose={onClose}
      footer={
        <>
          <button type="button" className="btn" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn btn-primary" disabled={!can} onClick={() => void submit()}>
            Rename
          </button>
        </>
      }
    >
      <input
        className="input"
        aria-label="File name"
        data-autofocus
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            void submit();
          }
        }}
      />
    </Dialog>
  );
}

function EnvPreview({ fileId, preview }: { fileId: string; preview: FilePreview }) {
  const n = preview.envKeys.length;
  return (
    <section className="env-preview">
      <div className="section-head">
        <h3>Variables</h3>
        <span className="secondary small">{n} defined</span>
      </div>
      <p className="secondary small">Values are hidden. Reveal or copy one at a time.</p>
      {n === 0 ? (
        <p className="secondary">No variables found in this file.</p>
      ) : (
        <dl className="fields">
          {preview.envKeys.map((k, i) => (
            <EnvRow key={`${i}:${k.key}`} fileId={fileId} name={k.key} hasValue={k.hasValue} />
          ))}
        </dl>
      )}
    </section>
  );
}

function EnvRow({ fileId, name, hasValue }: { fileId: string; name: string; hasValue: boolean }) {
  return (
    <RevealRow
      label={name}
      name={name}
      labelClass="mono env-name"
      hasValue={hasValue}
      emptyText="empty"
      copyWhenEmpty
      reveal={() => invoke('file_reveal_env_value', { id: fileId, key: name })}
      copy={() => invoke('file_copy_env_value', { id: fileId, key: name })}
    />
  );
}

function TextPreview({ preview }: { preview: FilePreview }) {
  const [shown, setShown] = useState(false);
  return (
    <section className="text-preview">
      <div className="section-head">
        <h3>Contents</h3>
        <button type="button" className="btn btn-small btn-ghost" aria-expanded={shown} onClick={() => setShown((s) => !s)}>
          {shown ? 'Hide' : 'Show contents'}
        </button>
      </div>
      {shown ? (
        <>
          <pre className="mono selectable contents">{preview.text}</pre>
          {preview.truncated && (
            <p className="secondary small">
              Showing the first part of the file only. Export it to see the whole thing.
            </p>
          )}
        </>
      ) : (
        <p className="secondary small">Hidden by default. This file may contain credentials.</p>
      )}
    </section>
  );
}
