// One stored file: its preview, environment values one at a time, and the
// export, replace, rename and delete actions.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { CopyButton } from '../components/CopyButton';
import { ConfirmDialog, Dialog } from '../components/Dialog';
import { Notice } from '../components/Notice';
import { EditIcon, EyeIcon, EyeOffIcon, RefreshIcon, SaveIcon, TrashIcon } from '../components/icons';
import { DateText, LoadingPlaceholder } from '../components/small';
import { useToast } from '../components/Toasts';
import { countText, formatSize } from '../format';
import { fileKind } from './model';
import type { FilePreview, FileRow } from './model';
import { MASK, useAutoHide } from './parts';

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
  const [preview, setPreview] = useState<FilePreview | null>(null);
  const [loading, setLoading] = useState(true);
  const [dialog, setDialog] = useState<'rename' | 'export' | 'delete' | null>(null);
  const [busy, setBusy] = useState(false);
  const [version, setVersion] = useState(0);
  const asked = useRef(0);

  const load = useCallback(() => {
    const n = ++asked.current;
    setLoading(true);
    setPreview(null);
    void invoke('file_preview', { id: file.id }).then((r) => {
      if (n !== asked.current) return;
      setLoading(false);
      if (r.ok) {
        setPreview(r.value);
        setVersion((v) => v + 1);
      } else if (r.error.code !== 'locked') {
        toast('danger', r.error.message);
      }
    });
  }, [file.id, toast]);

  useEffect(() => {
    setDialog(null);
    load();
    const counter = asked;
    return () => {
      counter.current++;
    };
  }, [load]);

  const replace = async () => {
    setBusy(true);
    const r = await invoke('file_replace', { id: file.id });
    setBusy(false);
    if (!r.ok) {
      toast('danger', r.error.message);
      return;
    }
    if (r.value !== true) return;
    toast('success', 'File replaced.');
    onChanged();
    load();
  };

  const exportFile = async () => {
    setDialog(null);
    setBusy(true);
    const r = await invoke('file_export', { id: file.id });
    setBusy(false);
    if (!r.ok) toast('danger', r.error.message);
    else if (r.value !== null) toast('success', `Exported to ${r.value}`);
  };

  const remove = async () => {
    setBusy(true);
    const r = await invoke('file_delete', { id: file.id });
    setBusy(false);
    if (!r.ok) {
      toast('danger', r.error.message);
      return;
    }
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
  const toast = useToast();
  const [text, setText] = useState(name);
  const [running, setRunning] = useState(false);
  const can = text.trim() !== '' && !running;
  const submit = async () => {
    if (!can) return;
    setRunning(true);
    const r = await invoke('file_rename', { id: fileId, name: text });
    setRunning(false);
    if (r.ok) onRenamed();
    else toast('danger', r.error.message);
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
  const toast = useToast();
  const [revealed, setRevealed] = useState<string | null>(null);
  const live = useRef(true);
  // Set again in the body: a development double mount runs the cleanup once.
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  useAutoHide(revealed !== null, () => setRevealed(null));
  const toggle = async () => {
    if (revealed !== null) {
      setRevealed(null);
      return;
    }
    const r = await invoke('file_reveal_env_value', { id: fileId, key: name });
    if (!live.current) return;
    if (r.ok) setRevealed(typeof r.value === 'string' ? r.value : '');
    else toast('danger', r.error.message);
  };
  const text = `${revealed !== null ? 'Hide' : 'Reveal'} ${name}`;
  return (
    <div className="field-row">
      <dt className="mono env-name" title={name}>
        {name}
      </dt>
      <dd>
        {!hasValue ? (
          <span className="value muted">empty</span>
        ) : revealed !== null ? (
          <span className="value mono selectable revealed">{revealed}</span>
        ) : (
          <span className="value mono masked" role="img" aria-label={`${name}, hidden`}>
            {MASK}
          </span>
        )}
        <span className="row-actions">
          <button
            type="button"
            className="icon-btn"
            aria-label={text}
            title={text}
            disabled={!hasValue}
            onClick={() => void toggle()}
          >
            {revealed !== null ? <EyeOffIcon /> : <EyeIcon />}
          </button>
          <CopyButton
            label={`Copy ${name}`}
            copy={() => invoke('file_copy_env_value', { id: fileId, key: name })}
          />
        </span>
      </dd>
    </div>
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
