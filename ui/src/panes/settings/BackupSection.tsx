// Creating, verifying and restoring backups.
import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../../bridge';
import { ConfirmDialog } from '../../components/Dialog';
import { Notice } from '../../components/Notice';
import { PasswordField } from '../../components/PasswordField';
import { StrengthMeter } from '../../components/StrengthMeter';
import { useToast } from '../../components/Toasts';
import { toastFailure, useInvokeOrToast } from '../../hooks';
import type { Result } from '../../bridge';
import { currentDevice } from '../../format';
import type { BackupReminder } from '../../types';
import { backupSummary, reminderText } from '../texts';
import type { BackupInfo } from '../texts';
import { Group, useBusy } from './parts';

export const MIN_BACKUP_PASSPHRASE = 12;
// Said before a restore, and on the lock screen after it, in these words.
export const RESTORE_UNLOCK_LINE =
  "After the restore, unlock with this backup's passphrase; it becomes your master password.";
export const WRONG_BACKUP_PASSPHRASE = "That is not this backup's passphrase.";

function isInfo(v: unknown): v is BackupInfo {
  return !!v && typeof v === 'object' && typeof (v as BackupInfo).itemCount === 'number';
}

export function BackupSection({ onBackupMade, onVaultChanged }: { onBackupMade: () => void; onVaultChanged: () => void }) {
  const toast = useToast();
  const call = useInvokeOrToast();
  const device = currentDevice();
  const [reminder, setReminder] = useState<BackupReminder | null>(null);
  const [separate, setSeparate] = useState(false);
  const [master, setMaster] = useState('');
  const [passphrase, setPassphrase] = useState('');
  const [confirmPassphrase, setConfirmPassphrase] = useState('');
  const [wrongFor, setWrongFor] = useState<'verify' | 'restore' | null>(null);
  const [verifyWith, setVerifyWith] = useState('');
  const [restoreWith, setRestoreWith] = useState('');
  const [confirming, setConfirming] = useState(false);
  const [created, setCreated] = useState<string | null>(null);
  const [verified, setVerified] = useState<string | null>(null);
  const [busy, run] = useBusy();

  const readReminder = useCallback(async () => {
    const r = await invoke('backup_reminder');
    if (r.ok && r.value && typeof r.value === 'object') setReminder(r.value);
  }, []);
  useEffect(() => {
    void readReminder();
  }, [readReminder]);

  const mismatch = confirmPassphrase !== '' && confirmPassphrase !== passphrase;
  const canCreate =
    !separate ||
    (master !== '' && [...passphrase].length >= MIN_BACKUP_PASSPHRASE && confirmPassphrase === passphrase);

  // A wrong passphrase is named in the form beside its field; anything else is a toast.
  const checked = <T,>(form: 'verify' | 'restore', r: Result<T>): r is { ok: true; value: T } => {
    const wrong = !r.ok && r.error.code === 'wrong_password';
    setWrongFor(wrong ? form : null);
    if (!r.ok && !wrong) toastFailure(toast, r.error);
    return r.ok;
  };

  const create = () =>
    run('create', async () => {
      setCreated(null);
      const r = await call('backup_create', separate
        ? { masterPassword: master, backupPassphrase: passphrase }
        : { masterPassword: null, backupPassphrase: null });
      if (!r.ok) return;
      if (!isInfo(r.value)) return; // the save dialog was cancelled
      setMaster('');
      setPassphrase('');
      setConfirmPassphrase('');
      setCreated(`Backup written: ${backupSummary(r.value)}.`);
      onBackupMade();
      await readReminder();
    });

  const verify = () =>
    run('verify', async () => {
      setVerified(null);
      const r = await invoke('backup_verify', { passphrase: verifyWith });
      if (!checked('verify', r)) return;
      const info = r.value && typeof r.value === 'object' ? r.value.info : undefined;
      if (!isInfo(info)) return;
      setVerified(
        info.sameVault
          ? `Verified: ${backupSummary(info)}. It came from the vault on ${device}.`
          : `Verified: ${backupSummary(info)}. It came from a different vault.`,
      );
    });

  const restore = () =>
    run('restore', async () => {
      setConfirming(false);
      const r = await invoke('backup_restore', { passphrase: restoreWith, replaceExisting: true });
      if (!checked('restore', r)) return;
      if (!isInfo(r.value)) return;
      setRestoreWith('');
      toast('success', `Restored: ${backupSummary(r.value)}.`);
      onVaultChanged();
    });

  return (
    <>
      {reminder && (
        <Notice tone={reminder.due ? 'warning' : 'info'} quiet>
          {reminderText(reminder, device)}
        </Notice>
      )}
      <Group title="Create a backup">
        <div className="radio-group" role="radiogroup" aria-label="Seal the backup with">
          <label className="checkbox">
            <input type="radio" name="backup-key" checked={!separate} onChange={() => setSeparate(false)} />
            <span>Use my master password</span>
          </label>
          <label className="checkbox">
            <input type="radio" name="backup-key" checked={separate} onChange={() => setSeparate(true)} />
            <span>Use a separate passphrase</span>
          </label>
        </div>
        {separate && (
          <>
            <PasswordField label="MASTER PASSWORD" value={master} onChange={setMaster} disabled={busy !== null} />
            <PasswordField
              label="BACKUP PASSPHRASE"
              value={passphrase}
              onChange={setPassphrase}
              disabled={busy !== null}
              hint={`At least ${MIN_BACKUP_PASSPHRASE} characters. Keep it somewhere other than this computer.`}
            />
            <StrengthMeter password={passphrase} />
            <PasswordField
              label="CONFIRM BACKUP PASSPHRASE"
              value={confirmPassphrase}
              onChange={setConfirmPassphrase}
              disabled={busy !== null}
              invalid={mismatch}
              hint={mismatch ? 'The two passphrases differ.' : undefined}
            />
          </>
        )}
        <div>
          <button
            type="button"
            className="btn btn-primary"
            disabled={!canCreate || busy !== null}
            aria-busy={busy === 'create'}
            onClick={() => void create()}
          >
            {busy === 'create' && <span className="spinner" aria-hidden="true" />}
            Create backup…
          </button>
        </div>
        {created && <Notice tone="success">{created}</Notice>}
      </Group>
      <Group title="Verify a backup">
        <PasswordField
          label="PASSPHRASE TO VERIFY WITH"
          value={verifyWith}
          onChange={(v) => {
            setVerifyWith(v);
            if (wrongFor === 'verify') setWrongFor(null);
          }}
          disabled={busy !== null}
          invalid={wrongFor === 'verify'}
          hint={wrongFor === 'verify' ? WRONG_BACKUP_PASSPHRASE : undefined}
        />
        <div>
          <button
            type="button"
            className="btn"
            disabled={verifyWith === '' || busy !== null}
            aria-busy={busy === 'verify'}
            onClick={() => void verify()}
          >
            {busy === 'verify' && <span className="spinner" aria-hidden="true" />}
            Choose a backup and verify
          </button>
        </div>
        {verified && <Notice tone="success">{verified}</Notice>}
      </Group>
      <Group title="Restore a backup">
        <PasswordField
          label="PASSPHRASE TO RESTORE WITH"
          value={restoreWith}
          onChange={(v) => {
            setRestoreWith(v);
            if (wrongFor === 'restore') setWrongFor(null);
          }}
          disabled={busy !== null}
          invalid={wrongFor === 'restore'}
          hint={wrongFor === 'restore' ? WRONG_BACKUP_PASSPHRASE : RESTORE_UNLOCK_LINE}
        />
        <div>
          <button
            type="button"
            className="btn btn-danger"
            disabled={restoreWith === '' || busy !== null}
            aria-busy={busy === 'restore'}
            onClick={() => setConfirming(true)}
          >
            {busy === 'restore' && <span className="spinner" aria-hidden="true" />}
            Choose a backup and restore…
          </button>
        </div>
      </Group>
      {confirming && (
        <ConfirmDialog
          title="Replace this vault from a backup?"
          consequence={
            <p>
              The vault on {device} is set aside and the backup you choose takes its place. The window then locks.
            </p>
          }
          confirmLabel="Choose a backup and restore"
          onClose={() => setConfirming(false)}
          onConfirm={restore}
        />
      )}
    </>
  );
}
