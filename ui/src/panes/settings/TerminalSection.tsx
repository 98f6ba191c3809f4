// Programs using the vault through the control socket (wrenfold-cli): the
// allowances given in the window, each revocable, and what they took; and the
// paired browsers, each removable.
import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../../bridge';
import type { Result } from '../../bridge';
import { Notice } from '../../components/Notice';
import { relativeTime } from '../../format';
import { useLive } from '../../hooks';
import type { BrowserPairing, ClientAccessRecord, ClientsReport } from '../../types';
import { Group } from './parts';

const ACTIONS: Record<ClientAccessRecord['action'], string> = {
  shown: 'shown',
  copied: 'copied',
  code: 'one-time code read',
  filled: 'filled in',
};

function programName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1) || path;
}

export function TerminalSection() {
  const [report, setReport] = useState<ClientsReport | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const live = useLive();

  const adopt = useCallback(
    (r: Result<ClientsReport>) => {
      if (!live.current) return;
      if (r.ok) {
        setReport(r.value);
        setError(null);
      } else {
        setError(r.error.message);
      }
      setNow(Date.now());
    },
    [live],
  );
  const read = useCallback(async () => adopt(await invoke('clients_report')), [adopt]);
  useEffect(() => {
    void read();
    // Allowances end on their own (ten idle minutes); the list follows.
    const timer = window.setInterval(() => void read(), 15_000);
    return () => window.clearInterval(timer);
  }, [read]);

  const revoke = async (id: number) => adopt(await invoke('client_revoke', { id }));

  const [browsers, setBrowsers] = useState<BrowserPairing[] | null>(null);
  const [browserError, setBrowserError] = useState<string | null>(null);
  const adoptBrowsers = useCallback(
    (r: Result<BrowserPairing[]>) => {
      if (!live.current) return;
      if (r.ok) {
        setBrowsers(r.value);
        setBrowserError(null);
      } else {
        setBrowserError(r.error.message);
      }
    },
    [live],
  );
  useEffect(() => {
    const readBrowsers = async () => adoptBrowsers(await invoke('browser_pairings_list'));
    void readBrowsers();
    // A browser paired while this is open appears without leaving the section.
    const timer = window.setInterval(() => void readBrowsers(), 15_000);
    return () => window.clearInterval(timer);
  }, [adoptBrowsers]);
  const removeBrowser = async (id: string) =>
    adoptBrowsers(await invoke('browser_pairing_remove', { id }));

  return (
    <>
      <Group
        title="Terminal access"
        description={
          <>
            While the vault is unlocked, <code>wrenfold-cli</code> can list items, show them, copy values and read
            one-time codes. Each program asks here first; what you allow lasts until the vault locks or the program has
            been unused for ten minutes.
          </>
        }
      >
        {report && report.allowances.length === 0 && <p className="secondary">No program is allowed right now.</p>}
        {report && report.allowances.length > 0 && (
          <ul className="client-list" aria-label="Allowed programs">
            {report.allowances.map((a) => (
              <li key={a.id} className="setting-row">
                <div>
                  <div className="selectable" title={a.program}>
                    {programName(a.program)}
                  </div>
                  <div className="small secondary">
                    {a.terminal ? `${a.terminal} · ` : ''}last used {relativeTime(a.lastUsedAt, now)}
                  </div>
                </div>
                <button
                  type="button"
                  className="btn"
                  aria-label={`Revoke ${programName(a.program)}`}
                  onClick={() => void revoke(a.id)}
                >
                  Revoke
                </button>
              </li>
            ))}
          </ul>
        )}
        {error && <Notice tone="warning">{error}</Notice>}
      </Group>
      <Group
        title="Paired browsers"
        description={
          <>
            The Wrenfold browser extension fills in sign-ins and saves new ones while the vault is unlocked. A browser
            is paired once, here, after you compare the words it shows; removing it ends its access.
          </>
        }
      >
        {browsers && browsers.length === 0 && <p className="secondary">No browser is paired.</p>}
        {browsers && browsers.length > 0 && (
          <ul className="client-list" aria-label="Paired browsers">
            {browsers.map((b) => (
              <li key={b.id} className="setting-row">
                <div>
                  <div className="selectable">{b.name}</div>
                  <div className="small secondary">
                    {b.phrase ? `${b.phrase} · ` : ''}paired {relativeTime(b.pairedMs, now)}, last used{' '}
                    {relativeTime(b.lastUsedMs, now)}
                  </div>
                </div>
                <button
                  type="button"
                  className="btn"
                  aria-label={`Remove ${b.name}`}
                  onClick={() => void removeBrowser(b.id)}
                >
                  Remove
                </button>
              </li>
            ))}
          </ul>
        )}
        {browserError && <Notice tone="warning">{browserError}</Notice>}
      </Group>
      <Group
        title="Access log"
        description="Values that left through the terminal or to a browser since Wrenfold started. Not saved."
      >
        {report && report.accessLog.length === 0 && <p className="secondary">Nothing yet.</p>}
        {report && report.accessLog.length > 0 && (
          <ul className="access-log" aria-label="Access log">
            {report.accessLog.map((e, i) => (
              <li key={i} className="small">
                <span className="selectable">
                  {e.item} — {e.field} {ACTIONS[e.action] ?? e.action}
                </span>{' '}
                <span className="secondary">
                  by {programName(e.program)}, {relativeTime(e.at, now)}
                </span>
              </li>
            ))}
          </ul>
        )}
      </Group>
    </>
  );
}
