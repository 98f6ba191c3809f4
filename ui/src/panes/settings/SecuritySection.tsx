// Lock policy, biometric unlock and the master password.
import { useCallback, useEffect, useId, useRef, useState } from 'react';
import { invoke } from '../../bridge';
import type { Result } from '../../bridge';
import { Notice } from '../../components/Notice';
import { PasswordField } from '../../components/PasswordField';
import { StrengthMeter, WeakPasswordNotice, useStrengthBits } from '../../components/StrengthMeter';
import { useToast } from '../../components/Toasts';
import { toastFailure } from '../../hooks';
import { canChangePassword, isTooWeak, masterPasswordBlocker } from '../../format';
import type { BiometricStatus, SettingsRecord } from '../../types';
import { Switch } from '../Generator';
import { Group, Select, asSettings } from './parts';

const AUTO_LOCK: [number, string][] = [
  [0, 'Immediately'],
  [60, 'After 1 minute'],
  [300, 'After 5 minutes'],
  [900, 'After 15 minutes'],
  [1800, 'After 30 minutes'],
  [3600, 'After 1 hour'],
];
const CLIPBOARD = [10, 20, 30, 60, 120];

// Days that biometric unlock works after the last unlock with the master password.
const QUICK_UNLOCK_DAYS = [1, 7, 14, 30, 90];

export function SecuritySection({
  settings,
  onSettings,
}: {
  settings: SettingsRecord | null;
  onSettings: (s: SettingsRecord) => void;
}) {
  const toast = useToast();
  const [saving, setSaving] = useState(false);
  const [bio, readBio] = useBiometricStatus();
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
        {bio?.supported && (
          <Select
            label="Ask for the master password again after"
            value={typeof s.quickUnlockDays === 'number' ? s.quickUnlockDays : 14}
            options={QUICK_UNLOCK_DAYS.map((n) => [n, n === 1 ? '1 day' : `${n} days`])}
            disabled={saving}
            onChange={(v) => void change('quickUnlockDays', v)}
          />
        )}
        <Switch
          label="Keep password history"
          checked={s.keepPasswordHistory !== false}
          disabled={saving}
          onChange={(v) => void change('keepPasswordHistory', v)}
        />
      </Group>
      {/* Quick unlock is offered only where this computer supports it. */}
      {bio?.supported && <BiometricGroup status={bio} read={readBio} />}
      {/* A new master password turns biometric unlock off: its status is read again. */}
      <MasterPasswordGroup bio={bio} onChanged={() => void readBio()} />
    </>
  );
}

function useBiometricStatus(): [BiometricStatus | null, () => Promise<void>] {
  const [status, setStatus] = useState<BiometricStatus | null>(null);
  const read = useCallback(async () => {
    const r = await invoke('biometric_status');
    if (r.ok && r.value && typeof r.value === 'object') setStatus(r.value);
    else setStatus({ supported: false, enrolled: false, name: null, reason: null });
  }, []);
  useEffect(() => {
    void read();
  }, [read]);
  return [status, read];
}

function BiometricGroup({ status, read }: { status: BiometricStatus; read: () => Promise<void> }) {
  const toast = useToast();
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);

  const name = status?.name ?? 'Biometric unlock';
  const run = async (call: () => Promise<Result<unknown>>, done: string) => {
    setBusy(true);
    const r = await call();
    setBusy(false);
    if (r.ok) {
      setPassword('');
      toast('success', done);
    } else {
      toastFailure(toast, r.error);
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
            onClick={() => void run(() => invoke('biometric_disable'), `${name} unlock turned off.`)}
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
              onClick={() => void run(() => invoke('biometric_enroll', { masterPassword: password }), `${name} unlock is on.`)}
            >
              Turn on {name}
            </button>
          </div>
        </>
      )}
    </Group>
  );
}

function MasterPasswordGroup({ bio, onChanged }: { bio: BiometricStatus | null; onChanged: () => void }) {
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
      // Only a quick unlock that was on is worth a word.
      toast('success', bio?.enrolled ? 'Master password changed. Biometric unlock is off.' : 'Master password changed.');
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
            There is no recovery: if you forget the new master password, nothing can open this vault.
            {bio?.enrolled && ' Changing it also turns biometric unlock off; turn it on again afterwards.'}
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
