import { useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import type { ErrorRecord } from '../bridge';
import { Notice } from '../components/Notice';
import { PasswordField } from '../components/PasswordField';
import { lockReasonLine, unlockTimeText } from '../format';
import type { VaultStatus } from '../types';
import { TitleStrip } from '../components/TitleStrip';
import markUrl from '../assets/mark.svg';
import { loadVaultView } from './load';

function waitText(n: number): string {
  return `Too many failed attempts. Try again in ${n}s.`;
}

export function LockScreen({
  status,
  reason,
  device,
  onUnlocked,
}: {
  status: VaultStatus;
  reason: string | null;
  device: string;
  onUnlocked: () => void;
}) {
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<ErrorRecord | null>(null);
  const [bioError, setBioError] = useState<string | null>(null);
  const [bioBusy, setBioBusy] = useState(false);
  // Unknown until biometric_status answers: texts naming the method (it comes
  // from the platform) wait for a confirmed "supported".
  const [bio, setBio] = useState<
    { supported: true; name: string; ready: boolean } | { supported: false; reason: string } | null
  >(null);
  // The countdown starts from the status the screen appeared with.
  const [wait, setWait] = useState(() => Math.max(0, Math.ceil(status.retryAfterSecs ?? 0)));
  // What the polite live region says: the starting text of each countdown, once.
  // It starts empty, so that a countdown running when the screen appears is
  // still a change that screen readers announce.
  const [announced, setAnnounced] = useState('');
  const initialWait = useRef(wait);
  useEffect(() => {
    if (initialWait.current > 0) setAnnounced(waitText(initialWait.current));
  }, []);
  const fieldBox = useRef<HTMLDivElement>(null);

  const waiting = wait > 0;
  const disabled = status.alreadyOpen;

  useEffect(() => {
    if (!waiting) return;
    const t = setInterval(() => setWait((w) => Math.max(0, w - 1)), 1000);
    return () => clearInterval(t);
  }, [waiting]);

  useEffect(() => {
    let live = true;
    void invoke('biometric_status').then((r) => {
      if (!live || !r.ok || typeof r.value !== 'object' || r.value === null) return;
      if (r.value.supported === false) {
        setBio({ supported: false, reason: r.value.reason || 'Biometric unlock is not available.' });
      } else if (r.value.supported === true) {
        setBio({ supported: true, name: r.value.name || 'biometric unlock', ready: r.value.ready !== false });
      }
    });
    return () => {
      live = false;
    };
  }, []);

  const focusField = () => fieldBox.current?.querySelector('input')?.focus();

  // The field is disabled while an unlock runs or while waiting; give the
  // keyboard back to it afterwards.
  useEffect(() => {
    if (!busy && !waiting) focusField();
  }, [busy, waiting]);

  // Only reached while not waiting, so the countdown's effect starts afresh. The
  // warning replaces the error, which is gone when the countdown ends.
  const startWait = (secs: number) => {
    const n = Math.max(0, Math.ceil(secs));
    if (n === 0) return;
    setError(null);
    setWait(n);
    setAnnounced(waitText(n));
  };

  const unlock = async () => {
    if (password === '' || busy || disabled || waiting) return;
    setBusy(true);
    void loadVaultView();
    const r = await invoke('vault_unlock', { password });
    setPassword('');
    if (r.ok) {
      setBusy(false);
      setError(null);
      onUnlocked();
      return;
    }
    // The failure that starts a lock-out is a plain wrong password: ask at once
    // whether one began, keeping the form disabled until the answer is in.
    let retry = r.error.retryAfterSecs;
    if (retry === undefined) {
      const s = await invoke('vault_status');
      if (s.ok && typeof s.value?.retryAfterSecs === 'number') retry = s.value.retryAfterSecs;
    }
    setBusy(false);
    setError(r.error);
    if (retry !== undefined) startWait(retry);
  };

  const unlockBiometric = async () => {
    if (bioBusy || disabled || waiting) return;
    setBioBusy(true);
    setBioError(null);
    void loadVaultView();
    const r = await invoke('vault_unlock_biometric');
    setBioBusy(false);
    if (r.ok) {
      onUnlocked();
      return;
    }
    if (r.error.code !== 'biometric_cancelled') setBioError(r.error.message);
  };

  return (
    <>
      <TitleStrip />
      <main className="lock-screen">
        <div className="lock-card">
          <img src={markUrl} className="mark" width={44} height={44} alt="" />
          <h1>Wrenfold</h1>
          <p className="secondary lock-reason">{lockReasonLine(reason, device)}</p>
          <form
            className="lock-form"
            onSubmit={(e) => {
              e.preventDefault();
              void unlock();
            }}
          >
            <div ref={fieldBox}>
              <PasswordField
                label="Master password"
                placeholder="Master password"
                value={password}
                onChange={setPassword}
                onSubmit={() => void unlock()}
                disabled={busy || waiting || disabled}
                invalid={error !== null && !waiting}
                autoFocus
              />
            </div>
            {waiting ? (
              // Not an alert: the polite region below says it once, not every second.
              <Notice tone="warning" quiet>
                {waitText(wait)}
              </Notice>
            ) : (
              error && <Notice tone="danger">{error.message}</Notice>
            )}
            <p className="sr-only" role="status" aria-live="polite">
              {waiting ? announced : ''}
            </p>
            <button
              type="submit"
              className="btn btn-primary btn-wide"
              disabled={password === '' || busy || waiting || disabled}
            >
              {busy ? 'Unlocking…' : 'Unlock Vault'}
            </button>
            {status.biometricEnrolled && bio !== null && (
              <>
                <div className="divider">
                  <span>or</span>
                </div>
                {!bio.supported ? (
                  <Notice tone="info">{bio.reason}</Notice>
                ) : !bio.ready ? (
                  // A key kept in memory only is gone after a restart.
                  <Notice tone="info">
                    After a restart, unlock once with your master password; {bio.name} then works again.
                  </Notice>
                ) : (
                  <button
                    type="button"
                    className="btn btn-wide"
                    disabled={bioBusy || waiting || disabled}
                    onClick={() => void unlockBiometric()}
                  >
                    Unlock with {bio.name}
                  </button>
                )}
                {bioError && <Notice tone="danger">{bioError}</Notice>}
              </>
            )}
          </form>
          <p className="muted small">
            Unlocking runs Argon2id and takes {unlockTimeText(status.unlockMs)} on this computer.
            That delay is the point: it is what an attacker pays for every guess.
          </p>
          <div className="notices">
            {status.permissions === 'wide' && (
              <Notice tone="warning">
                Your vault files are readable by other accounts on this computer. The contents are
                still encrypted, but you may want to check the folder’s permissions.
              </Notice>
            )}
            {status.permissions === 'unknown' && (
              <Notice tone="info">
                This system could not be asked who can read your vault files, so nothing is known
                either way. The contents are encrypted regardless. If the vault folder sits
                somewhere shared, check its permissions yourself.
              </Notice>
            )}
            {status.settingsUnreadable && (
              <Notice tone="warning">
                Your settings file could not be read and the defaults were used. A copy of it has
                been kept beside it as settings.json.unreadable. Rollback detection for this vault
                starts again from the vault as it is now.
              </Notice>
            )}
            {status.restoreInterrupted === 'kept' && (
              <Notice tone="info">
                A restore was interrupted. Your vault was put back as it was.
              </Notice>
            )}
            {status.restoreInterrupted === 'finished' && (
              <Notice tone="info">
                A restore was interrupted as it finished. The restored vault is in place.
              </Notice>
            )}
            {status.possibleRollback && (
              <Notice tone="warning">
                This vault looks older than one previously opened on {device}. If you did not just
                restore a backup, something replaced it.
              </Notice>
            )}
            {status.alreadyOpen && (
              <Notice tone="warning">
                Wrenfold is already open in another window on this computer. Unlock it there — this
                copy will not open the same vault, so the two cannot overwrite each other.
              </Notice>
            )}
          </div>
        </div>
      </main>
    </>
  );
}
