// The settings pane: lock policy, biometric unlock, master password, backups,
// import and export, updates and the product's own description.
import { useCallback, useEffect, useId, useRef, useState } from 'react';
import type { ReactNode } from 'react';
import { invoke } from '../bridge';
import { ConfirmDialog } from '../components/Dialog';
import { Notice } from '../components/Notice';
import { PasswordField } from '../components/PasswordField';
import { StrengthMeter, WeakPasswordNotice, useStrengthBits } from '../components/StrengthMeter';
import { useToast } from '../components/Toasts';
import { TabStrip } from '../components/small';
import { canChangePassword, currentDevice, isTooWeak, masterPasswordBlocker } from '../format';
import { Switch, TextField } from './Generator';
import {
  backupSummary,
  importedText,
  previewHead,
  reminderText,
  updateLines,
} from './texts';
import type { BackupInfo, ImportPreview, UpdateResult } from './texts';

export type SettingsRecord = Record<string, unknown> & {
  autoLockSecs?: number;
  lockOnBlur?: boolean;
  clipboardClearSecs?: number;
  keepPasswordHistory?: boolean;
  quickUnlockDays?: number;
};

export type Section = 'security' | 'backup' | 'transfer' | 'about';

const SECTIONS = [
  { id: 'security', label: 'Security' },
  { id: 'backup', label: 'Backup' },
  { id: 'transfer', label: 'Import & Export' },
  { id: 'about', label: 'About' },
];

// Days that biometric unlock works after the last unlock with the master password.
const QUICK_UNLOCK_DAYS = [1, 7, 14, 30, 90];

const AUTO_LOCK: [number, string][] = [
  [0, 'Immediately'],
  [60, 'After 1 minute'],
  [300, 'After 5 minutes'],
  [900, 'After 15 minutes'],
  [1800, 'After 30 minutes'],
  [3600, 'After 1 hour'],
];
const CLIPBOARD = [10, 20, 30, 60, 120];

export const MIN_BACKUP_PASSPHRASE = 12;

// A settings record is an object; anything else the core sent is not adopted.
export function asSettings(v: unknown): SettingsRecord | null {
  return v && typeof v === 'object' && !Array.isArray(v) ? (v as SettingsRecord) : null;
}

export function SettingsPane({
  settings,
  onSettings,
  section,
  onSection,
  onVaultChanged,
  onBackupMade,
}: {
  settings: SettingsRecord | null;
  onSettings: (s: SettingsRecord) => void;
  section: Section;
  onSection: (s: Section) => void;
  onVaultChanged: () => void;
  onBackupMade: () => void;
}) {
  // A preview staged in the core is dropped whenever this pane goes away.
  useEffect(() => () => void invoke('import_cancel'), []);
  const tabsId = useId();
  return (
    <div className="pane tool-pane settings">
      <div className="pane-title">
        <h1>Settings</h1>
        <p className="secondary">Everything except two optional checks — breaches and updates — works offline.</p>
      </div>
      <TabStrip tabs={SECTIONS} selected={section} onSelect={(id) => onSection(id as Section)} label="Settings sections" />
      <div
        className="settings-body"
        role="tabpanel"
        id={tabsId}
        aria-label={SECTIONS.find((s) => s.id === section)?.label}
      >
        {section === 'security' && <SecuritySection settings={settings} onSettings={onSettings} />}
        {section === 'backup' && <BackupSection onBackupMade={onBackupMade} onVaultChanged={onVaultChanged} />}
        {section === 'transfer' && <TransferSection onVaultChanged={onVaultChanged} />}
        {section === 'about' && <AboutSection onSettings={onSettings} />}
      </div>
    </div>
  );
}

function Group({ title, description, children }: { title: string; description?: ReactNode; children: ReactNode }) {
  const id = useId();
  return (
    <section className="card settings-group" aria-labelledby={id}>
      <h2 id={id}>{title}</h2>
      {description && <p className="secondary small">{description}</p>}
      {children}
    </section>
  );
}

function Select({
  label,
  value,
  options,
  onChange,
  disabled,
}: {
  label: string;
  value: number;
  options: [number, string][];
  onChange: (v: number) => void;
  disabled: boolean;
}) {
  const id = useId();
  // A value set elsewhere that is not among the choices is still shown as it is.
  const all = options.some(([v]) => v === value) ? options : [...options, [value, `${value} seconds`] as [number, string]];
  return (
    <div className="setting-row">
      <label htmlFor={id}>{label}</label>
      <select
        id={id}
        className="input select"
        value={value}
        disabled={disabled}
        onChange={(e) => onChange(Number(e.target.value))}
      >
        {all.map(([v, text]) => (
          <option key={v} value={v}>
            {text}
          </option>
        ))}
      </select>
    </div>
  );
}

function SecuritySection({
  settings,
  onSettings,
}: {
  settings: SettingsRecord | null;
  onSettings: (s: SettingsRecord) => void;
}) {
  const toast = useToast();
  const [saving, setSaving] = useState(false);
  const [passwordChanges, setPasswordChanges] = useState(0);
  const current = useRef(settings);
  current.current = settings;

  const change = async (key: string, value: unknown) => {
    setSaving(true);
    const r = await invoke('settings_set', { settings: { ...(current.current ?? {}), [key]: value } });
    setSaving(false);
    const next = r.ok ? asSettings(r.value) : null;
    if (next) {
      onSettings(next);
      toast('success', 'Setting saved.');
    } else {
      toast('danger', r.ok ? 'Something went wrong.' : r.error.message);
    }
  };

  const s = settings ?? {};
  return (
    <>
      <Group
        title="Lock policy"
        description="How long a decrypted vault stays open. The timer runs in the core, not the interface, so a stuck window cannot keep it open."
      >
        <Select
          label="Lock after inactivity"
          value={typeof s.autoLockSecs === 'number' ? s.autoLockSecs : 300}
          options={AUTO_LOCK}
          disabled={saving}
          onChange={(v) => void change('autoLockSecs', v)}
        />
        <Switch
          label="Lock when the window loses focus"
          checked={s.lockOnBlur === true}
          disabled={saving}
          onChange={(v) => void change('lockOnBlur', v)}
        />
        <Select
          label="Clear the clipboard after"
          value={typeof s.clipboardClearSecs === 'number' ? s.clipboardClearSecs : 20}
          options={CLIPBOARD.map((n) => [n, `${n} seconds`])}
          disabled={saving}
          onChange={(v) => void change('clipboardClearSecs', v)}
        />
        <Select
          label="Ask for the master password again after"
          value={typeof s.quickUnlockDays === 'number' ? s.quickUnlockDays : 14}
          options={QUICK_UNLOCK_DAYS.map((n) => [n, n === 1 ? '1 day' : `${n} days`])}
          disabled={saving}
          onChange={(v) => void change('quickUnlockDays', v)}
        />
        <Switch
          label="Keep password history"
          checked={s.keepPasswordHistory !== false}
          disabled={saving}
          onChange={(v) => void change('keepPasswordHistory', v)}
        />
      </Group>
      {/* A new master password turns biometric unlock off: its status is read again. */}
      <BiometricGroup key={passwordChanges} />
      <MasterPasswordGroup onChanged={() => setPasswordChanges((n) => n + 1)} />
    </>
  );
}

interface BiometricStatus {
  supported: boolean;
  enrolled: boolean;
  name: string | null;
  reason: string | null;
  memoryOnly?: boolean;
}

function BiometricGroup() {
  const toast = useToast();
  const [status, setStatus] = useState<BiometricStatus | null>(null);
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);

  const read = useCallback(async () => {
    const r = await invoke<BiometricStatus>('biometric_status');
    if (r.ok && r.value && typeof r.value === 'object') setStatus(r.value);
    else setStatus({ supported: false, enrolled: false, name: null, reason: null });
  }, []);
  useEffect(() => {
    void read();
  }, [read]);

  const name = status?.name ?? 'Biometric unlock';
  const run = async (cmd: string, args: Record<string, unknown>, done: string) => {
    setBusy(true);
    const r = await invoke(cmd, args);
    setBusy(false);
    if (r.ok) {
      setPassword('');
      toast('success', done);
    } else {
      toast('danger', r.error.message);
    }
    await read();
  };

  return (
    <Group title="Biometric unlock">
      {status?.supported && status.memoryOnly && (
        <Notice tone="info">
          Unlock with {name} instead of the master password. It keeps someone at your unlocked desk
          who does not know the master password out of the vault; it does not stop programs running
          under your account, which can ask for the same prompt. The key is kept in memory only:
          after Wrenfold restarts, unlock once with your master password.
        </Notice>
      )}
      {!status ? null : !status.supported ? (
        <Notice tone="info">
          {status.reason ?? 'This computer cannot offer biometric unlock. Use your master password.'}
        </Notice>
      ) : status.enrolled ? (
        <div>
          <button
            type="button"
            className="btn"
            disabled={busy}
            onClick={() => void run('biometric_disable', {}, `${name} unlock turned off.`)}
          >
            Turn off {name}
          </button>
        </div>
      ) : (
        <>
          <PasswordField label="MASTER PASSWORD" value={password} onChange={setPassword} disabled={busy} />
          <div>
            <button
              type="button"
              className="btn btn-primary"
              disabled={busy || password === ''}
              onClick={() => void run('biometric_enroll', { masterPassword: password }, `${name} unlock is on.`)}
            >
              Turn on {name}
            </button>
          </div>
        </>
      )}
    </Group>
  );
}

function MasterPasswordGroup({ onChanged }: { onChanged: () => void }) {
  const toast = useToast();
  const [open, setOpen] = useState(false);
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [confirm, setConfirm] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const mismatch = confirm !== '' && confirm !== next;
  // The rule, meter and wording of vault creation; the core checks again.
  const { bits, onReport } = useStrengthBits(next);
  const weakWarning = bits !== null && isTooWeak(next, bits);
  const rule = next === '' ? null : masterPasswordBlocker(next, bits);
  const ready = canChangePassword({ current, next, confirm, bits, busy });
  const ruleId = useId();

  const close = () => {
    setOpen(false);
    setCurrent('');
    setNext('');
    setConfirm('');
    setError(null);
  };

  const submit = async () => {
    if (!ready) return;
    setBusy(true);
    setError(null);
    const r = await invoke('vault_change_password', { oldPassword: current, newPassword: next });
    setBusy(false);
    if (r.ok) {
      close();
      toast('success', 'Master password changed. Biometric unlock is off.');
      onChanged();
    } else {
      setError(r.error.message);
    }
  };

  return (
    <Group title="Master password">
      {!open ? (
        <div>
          <button type="button" className="btn" onClick={() => setOpen(true)}>
            Change master password
          </button>
        </div>
      ) : (
        <form
          className="settings-form"
          aria-label="Change master password"
          onSubmit={(e) => {
            e.preventDefault();
            void submit();
          }}
        >
          <Notice tone="warning" quiet>
            There is no recovery: if you forget the new master password, nothing can open this vault. Changing it
            also turns biometric unlock off; turn it on again afterwards.
          </Notice>
          <PasswordField label="Current master password" value={current} onChange={setCurrent} autoFocus disabled={busy} />
          <PasswordField label="New master password" value={next} onChange={setNext} disabled={busy}>
            <StrengthMeter password={next} onReport={onReport} />
          </PasswordField>
          {weakWarning && <WeakPasswordNotice />}
          <PasswordField
            label="Confirm new master password"
            value={confirm}
            onChange={setConfirm}
            onSubmit={() => void submit()}
            invalid={mismatch}
            hint={mismatch ? 'These two do not match.' : undefined}
            disabled={busy}
          />
          {error && <Notice tone="danger">{error}</Notice>}
          <div className="button-row">
            <button type="button" className="btn" onClick={close}>
              Cancel
            </button>
            <button
              type="submit"
              className="btn btn-danger"
              disabled={!ready}
              aria-busy={busy}
              aria-describedby={rule ? ruleId : undefined}
            >
              {busy && <span className="spinner" aria-hidden="true" />}
              Change it
            </button>
          </div>
          {rule && (
            <p id={ruleId} className="secondary small">
              {rule}
            </p>
          )}
        </form>
      )}
    </Group>
  );
}

interface Reminder {
  lastBackupAt: number | null;
  due: boolean;
}

function useBusy(): [string | null, (name: string, work: () => Promise<void>) => Promise<void>] {
  const [busy, setBusy] = useState<string | null>(null);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  const run = useCallback(async (name: string, work: () => Promise<void>) => {
    setBusy(name);
    try {
      await work();
    } finally {
      if (live.current) setBusy(null);
    }
  }, []);
  return [busy, run];
}

function isInfo(v: unknown): v is BackupInfo {
  return !!v && typeof v === 'object' && typeof (v as BackupInfo).itemCount === 'number';
}

function BackupSection({ onBackupMade, onVaultChanged }: { onBackupMade: () => void; onVaultChanged: () => void }) {
  const toast = useToast();
  const device = currentDevice();
  const [reminder, setReminder] = useState<Reminder | null>(null);
  const [separate, setSeparate] = useState(false);
  const [master, setMaster] = useState('');
  const [passphrase, setPassphrase] = useState('');
  const [verifyWith, setVerifyWith] = useState('');
  const [restoreWith, setRestoreWith] = useState('');
  const [confirming, setConfirming] = useState(false);
  const [created, setCreated] = useState<string | null>(null);
  const [verified, setVerified] = useState<string | null>(null);
  const [busy, run] = useBusy();

  const readReminder = useCallback(async () => {
    const r = await invoke<Reminder>('backup_reminder');
    if (r.ok && r.value && typeof r.value === 'object') setReminder(r.value);
  }, []);
  useEffect(() => {
    void readReminder();
  }, [readReminder]);

  const canCreate = !separate || (master !== '' && [...passphrase].length >= MIN_BACKUP_PASSPHRASE);

  const create = () =>
    run('create', async () => {
      setCreated(null);
      const r = await invoke('backup_create', separate
        ? { masterPassword: master, backupPassphrase: passphrase }
        : { masterPassword: null, backupPassphrase: null });
      if (!r.ok) {
        toast('danger', r.error.message);
        return;
      }
      if (!isInfo(r.value)) return; // the save dialog was cancelled
      setMaster('');
      setPassphrase('');
      setCreated(`Backup written: ${backupSummary(r.value)}.`);
      onBackupMade();
      await readReminder();
    });

  const verify = () =>
    run('verify', async () => {
      setVerified(null);
      const r = await invoke<{ info?: BackupInfo }>('backup_verify', { passphrase: verifyWith });
      if (!r.ok) {
        toast('danger', r.error.message);
        return;
      }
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
      if (!r.ok) {
        toast('danger', r.error.message);
        return;
      }
      if (!isInfo(r.value)) return;
      setRestoreWith('');
      toast('success', `Restored: ${backupSummary(r.value)}. Unlock with that backup's passphrase.`);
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
          onChange={setVerifyWith}
          disabled={busy !== null}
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
          label="PASSPHRASE THE BACKUP WAS MADE WITH"
          value={restoreWith}
          onChange={setRestoreWith}
          disabled={busy !== null}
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
              The vault on {device} is set aside and the backup you choose takes its place. The window then locks;
              unlock it with the passphrase the backup was made with.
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

function TransferSection({ onVaultChanged }: { onVaultChanged: () => void }) {
  const toast = useToast();
  const [preview, setPreview] = useState<ImportPreview | null>(null);
  const [folder, setFolder] = useState('Imported');
  const [done, setDone] = useState<string | null>(null);
  const [exported, setExported] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [master, setMaster] = useState('');
  const [exportError, setExportError] = useState<string | null>(null);
  const [busy, run] = useBusy();

  const choose = () =>
    run('preview', async () => {
      setDone(null);
      const r = await invoke<ImportPreview>('import_preview');
      if (!r.ok) {
        toast('danger', r.error.message);
        return;
      }
      if (!r.value || typeof r.value !== 'object' || !Array.isArray(r.value.rows)) return;
      setPreview(r.value);
    });

  const commit = () =>
    run('commit', async () => {
      const name = folder.trim();
      const r = await invoke<{ imported: number; failed: number }>('import_commit', {
        folderName: name === '' ? null : name,
      });
      if (!r.ok) {
        toast('danger', r.error.message);
        return;
      }
      setPreview(null);
      setDone(importedText(r.value));
      onVaultChanged();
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
      const r = await invoke<string | null>('export_csv', { masterPassword: master });
      // A mistyped password is answered in the dialog, which stays open for another try.
      if (!r.ok && r.error.code === 'wrong_password') {
        setExportError(r.error.message);
        return;
      }
      closeExport();
      if (!r.ok) {
        toast('danger', r.error.message);
        return;
      }
      if (typeof r.value === 'string') setExported(`Exported to ${r.value}. Delete it when you are done.`);
    });

  return (
    <>
      <Group
        title="Import"
        description="From a CSV export of another password manager: Bitwarden, 1Password, LastPass, Chrome, Edge, Firefox, KeePassXC and others."
      >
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
            <ul className="preview-rows" aria-label="Preview">
              {preview.rows.map((row, i) => (
                <li key={i} className="preview-row">
                  <span className="preview-name">{row.name}</span>
                  <span className="small secondary preview-user">{row.username}</span>
                  <span className="row-badges">
                    {row.hasPassword && <span className="pill pill-success">password</span>}
                    {row.hasTotp && <span className="pill pill-success">2FA</span>}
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

interface UpdateDisclosure {
  enabled: boolean;
  host: string;
  current?: string;
}

function AboutSection({ onSettings }: { onSettings: (s: SettingsRecord) => void }) {
  const [disclosure, setDisclosure] = useState<UpdateDisclosure | null>(null);
  const [result, setResult] = useState<UpdateResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, run] = useBusy();

  const read = useCallback(async () => {
    const r = await invoke<UpdateDisclosure>('update_disclosure');
    if (r.ok && r.value && typeof r.value === 'object') setDisclosure(r.value);
  }, []);
  useEffect(() => {
    void read();
  }, [read]);

  const check = () =>
    run('check', async () => {
      setError(null);
      setResult(null);
      const r = await invoke<UpdateResult>('update_check');
      if (r.ok && r.value && typeof r.value === 'object') setResult(r.value);
      else if (!r.ok) setError(r.error.message);
    });

  const setEnabled = (enabled: boolean) =>
    run('switch', async () => {
      setError(null);
      setResult(null);
      const r = await invoke('update_set_enabled', { enabled });
      if (!r.ok) {
        setError(r.error.message);
        return;
      }
      const s = asSettings(r.value);
      if (s) onSettings(s);
      await read();
    });

  return (
    <>
      <Group title="Updates">
        {disclosure?.enabled ? (
          <>
            <p className="secondary">
              Asks {disclosure.host} whether a newer version exists. Never downloads or installs anything.
            </p>
            <div className="button-row">
              <button
                type="button"
                className="btn btn-primary"
                disabled={busy !== null}
                aria-busy={busy === 'check'}
                onClick={() => void check()}
              >
                {busy === 'check' && <span className="spinner" aria-hidden="true" />}
                {busy === 'check' ? 'Checking…' : 'Check now'}
              </button>
              <button type="button" className="btn" disabled={busy !== null} onClick={() => void setEnabled(false)}>
                Turn off
              </button>
            </div>
            {result && (
              <div className="update-result selectable" role="status">
                {updateLines(result).map((line, i) => (
                  <p key={i} className={i === 0 ? undefined : 'small secondary'}>
                    {line}
                  </p>
                ))}
              </div>
            )}
          </>
        ) : disclosure ? (
          <>
            <p className="secondary">
              Update checking is off. When on, it asks {disclosure.host} for one small document naming the latest
              version, only when you press “Check now”. It sends nothing about you or your vault, and any update is
              yours to fetch and install.
            </p>
            <div>
              <button type="button" className="btn" disabled={busy !== null} onClick={() => void setEnabled(true)}>
                Turn on update checking
              </button>
            </div>
          </>
        ) : null}
        {error && <Notice tone="warning">{error}</Notice>}
      </Group>
      <section className="card product" aria-label="Wrenfold">
        <h2>Wrenfold</h2>
        <p className="small secondary tabular">Version {__WF_VERSION__}</p>
        <p className="secondary">
          A password manager that keeps everything on this computer. The vault is a folder of encrypted files that
          only your master password opens; there is no account, no server and no sync. The only things that ever go
          online are the two optional checks, and only when you press “Check now”.
        </p>
      </section>
      <Group title="How it is protected">
        <dl className="protection-list">
          <div>
            <dt>Password → key</dt>
            <dd>Argon2id</dd>
          </div>
          <div>
            <dt>Encryption</dt>
            <dd>XChaCha20-Poly1305</dd>
          </div>
          <div>
            <dt>Large files</dt>
            <dd>STREAM</dd>
          </div>
        </dl>
      </Group>
    </>
  );
}
