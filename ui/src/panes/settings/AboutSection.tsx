// Update checking and what the product is.
import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../../bridge';
import { Notice } from '../../components/Notice';
import type { SettingsRecord, UpdateDisclosure } from '../../types';
import { updateLines } from '../texts';
import type { UpdateResult } from '../texts';
import { Group, asSettings, useBusy } from './parts';

export function AboutSection({ onSettings }: { onSettings: (s: SettingsRecord) => void }) {
  const [disclosure, setDisclosure] = useState<UpdateDisclosure | null>(null);
  const [result, setResult] = useState<UpdateResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, run] = useBusy();

  const read = useCallback(async () => {
    const r = await invoke('update_disclosure');
    if (r.ok && r.value && typeof r.value === 'object') setDisclosure(r.value);
  }, []);
  useEffect(() => {
    void read();
  }, [read]);

  const check = () =>
    run('check', async () => {
      setError(null);
      setResult(null);
      const r = await invoke('update_check');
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
