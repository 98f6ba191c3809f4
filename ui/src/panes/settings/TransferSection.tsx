// Importing another manager's export (CSV, Bitwarden JSON, KeePass) and exporting this vault as CSV.
import { useState } from 'react';
import { invoke } from '../../bridge';
import { ConfirmDialog } from '../../components/Dialog';
import { Notice } from '../../components/Notice';
import { PasswordField } from '../../components/PasswordField';
import { useToast } from '../../components/Toasts';
import { toastFailure, useInvokeOrToast } from '../../hooks';
import { TextField } from '../Generator';
import { IMPORT_KINDS, importedText, previewCounts, previewHead } from '../texts';
import type { ImportKind, ImportPreview } from '../texts';
import { Group, useBusy } from './parts';

export function TransferSection({ onVaultChanged }: { onVaultChanged: () => void }) {
  const toast = useToast();
  const call = useInvokeOrToast();
  const [preview, setPreview] = useState<ImportPreview | null>(null);
  const [folder, setFolder] = useState('Imported');
  const [kind, setKind] = useState<ImportKind>('csv');
  const [dbPassword, setDbPassword] = useState('');
  const [keyFile, setKeyFile] = useState<string | null>(null);
  const [withDuplicates, setWithDuplicates] = useState(false);
  const [done, setDone] = useState<string | null>(null);
  const [exported, setExported] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [master, setMaster] = useState('');
  const [exportError, setExportError] = useState<string | null>(null);
  const [busy, run] = useBusy();

  const choose = () =>
    run('preview', async () => {
      setDone(null);
      const args =
        kind === 'kdbx'
          ? { kind, password: dbPassword, ...(keyFile === null ? {} : { keyFile }) }
          : { kind };
      const r = await call('import_preview', args);
      if (!r.ok) return;
      setDbPassword('');
      if (!r.value || typeof r.value !== 'object' || !Array.isArray(r.value.rows)) return;
      setPreview(r.value);
    });

  const commit = () =>
    run('commit', async () => {
      const name = folder.trim();
      const r = await call('import_commit', {
        folderName: name === '' ? null : name,
        includeDuplicates: withDuplicates,
      });
      if (!r.ok) return;
      setPreview(null);
      setDone(importedText(r.value));
      onVaultChanged();
    });

  const pickKeyFile = () =>
    run('key', async () => {
      const r = await call('import_pick_key_file');
      if (r.ok && typeof r.value === 'string') setKeyFile(r.value);
    });

  const cancel = () => {
    setPreview(null);
    void invoke('import_cancel');
  };

  const closeExport = () => {
    setConfirming(false);
    setMaster('');
    setExportError(null);
  };

  const exportCsv = () =>
    run('export', async () => {
      setExported(null);
      setExportError(null);
      const r = await invoke('export_csv', { masterPassword: master });
      // A mistyped password is answered in the dialog, which stays open for another try.
      if (!r.ok && r.error.code === 'wrong_password') {
        setExportError(r.error.message);
        return;
      }
      closeExport();
      if (!r.ok) {
        toastFailure(toast, r.error);
        return;
      }
      if (typeof r.value === 'string') setExported(`Exported to ${r.value}. Delete it when you are done.`);
    });

  return (
    <>
      <Group
        title="Import"
        description="From another password manager: a CSV export (Bitwarden, 1Password, LastPass, Chrome, Edge, Firefox, KeePassXC and others), Bitwarden's JSON export, or a KeePass database. Folders, favourites, custom fields, one-time codes and earlier passwords come along."
      >
        <div className="radio-group" role="radiogroup" aria-label="File kind">
          {IMPORT_KINDS.map((k) => (
            <label key={k.kind} className="checkbox">
              <input type="radio" name="import-kind" checked={kind === k.kind} onChange={() => setKind(k.kind)} />
              <span>{k.label}</span>
            </label>
          ))}
        </div>
        {kind === 'kdbx' && (
          <div className="import-keepass">
            <PasswordField label="Database password" value={dbPassword} onChange={setDbPassword} />
            <div className="button-row">
              <button type="button" className="btn" disabled={busy !== null} onClick={() => void pickKeyFile()}>
                Choose a key file…
              </button>
              {keyFile !== null && (
                <>
                  <span className="small secondary selectable">{keyFile}</span>
                  <button type="button" className="btn" onClick={() => setKeyFile(null)}>
                    No key file
                  </button>
                </>
              )}
            </div>
          </div>
        )}
        <div>
          <button
            type="button"
            className="btn"
            disabled={busy !== null}
            aria-busy={busy === 'preview'}
            onClick={() => void choose()}
          >
            {busy === 'preview' && <span className="spinner" aria-hidden="true" />}
            Choose a file…
          </button>
        </div>
        {done && <Notice tone="success">{done}</Notice>}
        {preview && (
          <div className="import-preview">
            <p>{previewHead(preview)}</p>
            {previewCounts(preview).map((line) => (
              <p key={line} className="small secondary preview-count">
                {line}
              </p>
            ))}
            <ul className="preview-rows" aria-label="Preview">
              {preview.rows.map((row, i) => (
                <li key={i} className="preview-row">
                  <span className="preview-name">{row.name}</span>
                  <span className="small secondary preview-user">{row.username}</span>
                  {row.folder !== '' && <span className="small secondary preview-folder">{row.folder}</span>}
                  <span className="row-badges">
                    {row.hasPassword && <span className="pill pill-success">password</span>}
                    {row.hasTotp && <span className="pill pill-success">2FA</span>}
                    {row.favorite && <span className="pill">favourite</span>}
                    {row.duplicate && <span className="pill pill-warning">already there</span>}
                  </span>
                </li>
              ))}
            </ul>
            {preview.rows.length < preview.total && (
              <p className="small secondary">
                Showing the first {preview.rows.length} of {preview.total}.
              </p>
            )}
            <TextField label="PUT THEM IN A FOLDER" value={folder} placeholder="Leave empty for no folder" onChange={setFolder} />
            {preview.duplicates > 0 && (
              <label className="checkbox">
                <input type="checkbox" checked={withDuplicates} onChange={(e) => setWithDuplicates(e.target.checked)} />
                <span>Import the entries already in the vault too</span>
              </label>
            )}
            <div className="button-row">
              <button
                type="button"
                className="btn btn-primary"
                disabled={busy !== null}
                aria-busy={busy === 'commit'}
                onClick={() => void commit()}
              >
                {busy === 'commit' && <span className="spinner" aria-hidden="true" />}
                Import {preview.total} entries
              </button>
              <button type="button" className="btn" disabled={busy !== null} onClick={cancel}>
                Cancel
              </button>
            </div>
          </div>
        )}
      </Group>
      <Group
        title="Export"
        description="A readable CSV of everything in the vault, for moving to another program. For safekeeping, make a backup instead."
      >
        <div>
          <button
            type="button"
            className="btn"
            disabled={busy !== null}
            aria-busy={busy === 'export'}
            onClick={() => {
              setMaster('');
              setExportError(null);
              setConfirming(true);
            }}
          >
            {busy === 'export' && <span className="spinner" aria-hidden="true" />}
            Export as plain text…
          </button>
        </div>
        {exported && (
          <Notice tone="warning" quiet>
            <span className="selectable">{exported}</span>
          </Notice>
        )}
      </Group>
      {confirming && (
        <ConfirmDialog
          title="Export everything as plain text?"
          consequence={
            <>
              <p>
                Every password, note, card, identity and authenticator key is written to the file in readable form.
                Anyone who can read the file can read them.
              </p>
              <p className="gap-top">
                Deleting it afterwards is not reliable on SSDs and copy-on-write file systems: the data can stay on
                the disk. To keep a copy safe, use Backup instead — backups stay encrypted.
              </p>
              <div className="gap-top">
                <PasswordField
                  label="Master password"
                  value={master}
                  onChange={(v) => {
                    setMaster(v);
                    setExportError(null);
                  }}
                  invalid={exportError !== null}
                  hint={exportError}
                  onSubmit={() => {
                    if (master !== '' && busy === null) void exportCsv();
                  }}
                  autoFocus
                />
              </div>
            </>
          }
          confirmLabel="I understand — choose a location"
          confirmDisabled={master === ''}
          onClose={closeExport}
          onConfirm={exportCsv}
        />
      )}
    </>
  );
}
