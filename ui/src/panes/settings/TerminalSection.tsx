// Programs using the vault through the control socket (wrenfold-cli): the
// allowances given in the window, each revocable, and what they took.
import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../../bridge';
import type { Result } from '../../bridge';
import { Notice } from '../../components/Notice';
import { relativeTime } from '../../format';
import { useLive } from '../../hooks';
import type { ClientAccessRecord, ClientsReport } from '../../types';
import { Group } from './parts';

const ACTIONS: Record<ClientAccessRecord['action'], string> = {
  shown: 'shown',
  copied: 'copied',
  code: 'one-time code read',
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
      <Group title="Access log" description="Values that left through the terminal since Wrenfold started. Not saved.">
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
