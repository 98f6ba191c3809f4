// The security centre: the core's report, its guidance and the opt-in breach check.
import { useCallback, useEffect, useId, useMemo, useState } from 'react';
import { invoke, listen } from '../bridge';
import { Notice } from '../components/Notice';
import { currentDevice } from '../format';
import { failureText, useLive } from '../hooks';
import {
  FILTERS,
  PROPORTIONAL,
  breachHitsText,
  findingDetail,
  findingsSummary,
  groupFindings,
  issueLabel,
  itemsShownText,
  readBreachProgress,
  scoreBand,
  seenTimes,
} from './texts';
import type { Finding, IssueKind, ItemFindings } from './texts';
import type { BreachDisclosure, Guidance, ScanResult } from '../types';

export type Issue = Finding;

export interface SecurityReport {
  score: number;
  counts: { weak: number; reused: number; stale: number; missingTotp: number; strong: number; totalWithPasswords: number };
  issues: Issue[];
  empty: boolean;
}

type Filter = 'all' | IssueKind;

// Hiding "No 2FA" holds while the window is open, across visits to the pane.
let hideMissingTotpChoice = false;

function bandTone(score: number): string {
  if (score >= 90) return 'success';
  if (score >= 70) return 'good';
  if (score >= 45) return 'warning';
  return 'danger';
}

export function SecurityCentre({
  onOpenItem,
  onSettings,
}: {
  onOpenItem: (id: string) => void;
  onSettings: (settings: unknown) => void;
}) {
  const [report, setReport] = useState<SecurityReport | null>(null);
  const [reportError, setReportError] = useState<string | null>(null);
  const [guidance, setGuidance] = useState<Guidance[]>([]);
  const [disclosure, setDisclosure] = useState<BreachDisclosure | null>(null);
  const [filter, setFilter] = useState<Filter>('all');
  const [hideMissingTotp, setHideMissingTotp] = useState(hideMissingTotpChoice);
  const toggleMissingTotp = (hide: boolean) => {
    hideMissingTotpChoice = hide;
    setHideMissingTotp(hide);
    if (hide && filter === 'missing_totp') setFilter('all');
  };

  const load = useCallback(async () => {
    const [r, g, d] = await Promise.all([
      invoke('security_report'),
      invoke('security_guidance'),
      invoke('breach_disclosure'),
    ]);
    if (r.ok) {
      setReport(r.value);
      setReportError(null);
    } else {
      const text = failureText(r.error);
      if (text !== null) setReportError(text);
    }
    if (g.ok && Array.isArray(g.value)) setGuidance(g.value);
    if (d.ok && d.value && typeof d.value === 'object') setDisclosure(d.value);
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  const issues = useMemo(() => report?.issues ?? [], [report]);
  const rows = useMemo(() => groupFindings(issues, filter, hideMissingTotp), [issues, filter, hideMissingTotp]);
  const chips = hideMissingTotp ? FILTERS.filter((f) => f !== 'missing_totp') : FILTERS;
  const breach = disclosure && (
    <BreachBlock
      disclosure={disclosure}
      onChanged={(settings) => {
        onSettings(settings);
        void load();
      }}
    />
  );

  return (
    <div className="pane tool-pane security">
      <div className="pane-title">
        <h1>Security Center</h1>
      </div>
      {reportError && <Notice tone="danger">{reportError}</Notice>}
      {!report && !reportError && (
        <p className="secondary" role="status">
          Analysing…
        </p>
      )}
      {report && report.empty && (
        <div className="empty-state inline">
          <h2>Nothing to analyse yet</h2>
          <p className="secondary">
            Add some logins and this will show which passwords are weak, reused or overdue for a change.
          </p>
        </div>
      )}
      {report && !report.empty && (
        <>
          <div className="score-block">
            <div className={`score-ring tone-${bandTone(report.score)}`} aria-hidden="true">
              <span className="tabular">{report.score}</span>
            </div>
            <div className="score-text">
              <p className="score-line">
                <span className="sr-only">Score {report.score}: </span>
                <strong className={`band tone-${bandTone(report.score)}`}>{scoreBand(report.score)}</strong>
              </p>
              <p>{findingsSummary(issues.length, report.counts.totalWithPasswords)}</p>
              {issues.length > 0 && <p className="small secondary">{PROPORTIONAL}</p>}
            </div>
          </div>
          <ul className="tiles" aria-label="Counts">
            {(
              [
                ['Reused', report.counts.reused],
                ['Weak', report.counts.weak],
                ['Old', report.counts.stale],
                ['No 2FA', report.counts.missingTotp],
                ['Strong', report.counts.strong],
              ] as const
            ).map(([label, n]) => (
              <li key={label} className="tile">
                <span className="figure-value tabular">{n}</span>
                <span className="figure-label secondary">{label}</span>
              </li>
            ))}
          </ul>
        </>
      )}
      {breach}
      {report && !report.empty && issues.length > 0 && (
        <>
          <div className="findings-head">
            <div className="chips" role="group" aria-label="Show findings">
              {chips.map((f) => (
                <button
                  key={f}
                  type="button"
                  className={filter === f ? 'chip on' : 'chip'}
                  aria-pressed={filter === f}
                  onClick={() => setFilter(f)}
                >
                  {f === 'all' ? 'All' : issueLabel(f)}
                </button>
              ))}
            </div>
            <label className="checkbox">
              <input
                type="checkbox"
                checked={hideMissingTotp}
                onChange={(e) => toggleMissingTotp(e.target.checked)}
              />
              Hide No 2FA
            </label>
          </div>
          <p className="small secondary" role="status">
            {itemsShownText(rows.length)}
          </p>
          <ul className="issues" aria-label="Findings">
            {rows.map((row) => (
              <IssueRow
                key={row.itemId}
                row={row}
                guidance={guidance.filter((g) => row.findings.some((f) => f.kind === g.kind))}
                onOpen={() => onOpenItem(row.itemId)}
              />
            ))}
          </ul>
        </>
      )}
    </div>
  );
}

function IssueRow({ row, guidance, onOpen }: { row: ItemFindings; guidance: Guidance[]; onOpen: () => void }) {
  const [open, setOpen] = useState(false);
  const panelId = useId();
  return (
    <li className="issue">
      <div className="issue-line">
        <div className="issue-text">
          <button type="button" className="link-button" onClick={onOpen}>
            {row.itemName}
          </button>
          <span className="pills">
            {row.findings.map((f) => (
              <span
                key={f.kind}
                className={`pill pill-${f.kind === 'reused' || f.severity === 'critical' ? 'danger' : 'warning'}`}
              >
                {issueLabel(f.kind)}
              </span>
            ))}
          </span>
          {row.findings.map((f) => (
            <span key={f.kind} className="small secondary">
              {findingDetail(f)}
            </span>
          ))}
        </div>
        {guidance.length > 0 && (
          <button
            type="button"
            className="btn btn-small btn-ghost"
            aria-expanded={open}
            aria-controls={panelId}
            onClick={() => setOpen((o) => !o)}
          >
            {open ? 'Less' : 'Why?'}
          </button>
        )}
      </div>
      {guidance.length > 0 && open && (
        <div id={panelId} className="guidance">
          {guidance.map((g) => (
            <dl key={g.kind}>
              <dt className="field-label">WHAT</dt>
              <dd>{g.what}</dd>
              <dt className="field-label">WHY IT MATTERS</dt>
              <dd>{g.why}</dd>
              <dt className="field-label">HOW TO FIX IT</dt>
              <dd>{g.how}</dd>
            </dl>
          ))}
          <div>
            <button type="button" className="btn btn-small" onClick={onOpen}>
              Open {row.itemName}
            </button>
          </div>
        </div>
      )}
    </li>
  );
}

function BreachBlock({ disclosure, onChanged }: { disclosure: BreachDisclosure; onChanged: (settings: unknown) => void }) {
  const device = currentDevice();
  const [running, setRunning] = useState(false);
  const [switching, setSwitching] = useState(false);
  const [progress, setProgress] = useState<{ checked: number; total: number } | null>(null);
  const [result, setResult] = useState<ScanResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const live = useLive();
  const prefix = disclosure.prefixChars ?? 5;
  const hash = disclosure.hashChars ?? 40;

  useEffect(
    () =>
      listen('breach:progress', (payload) => {
        const p = readBreachProgress(payload);
        if (p) setProgress(p);
      }),
    [],
  );

  const scan = async () => {
    setRunning(true);
    setError(null);
    setResult(null);
    setProgress(null);
    const r = await invoke('breach_scan');
    if (!live.current) return;
    setRunning(false);
    setProgress(null);
    if (r.ok && r.value && Array.isArray(r.value.hits)) setResult(r.value);
    else if (!r.ok) {
      const text = failureText(r.error);
      if (text !== null) setError(text);
    }
  };

  const setEnabled = async (enabled: boolean) => {
    setSwitching(true);
    setError(null);
    const r = await invoke('breach_set_enabled', { enabled });
    if (!live.current) return;
    setSwitching(false);
    if (!r.ok) {
      const text = failureText(r.error);
      if (text !== null) setError(text);
      return;
    }
    setResult(null);
    onChanged(r.value);
  };

  const hits = result?.hits ?? [];
  return (
    <section className="card breach" aria-labelledby="breach-title">
      <h2 id="breach-title">Check against known breaches</h2>
      {disclosure.enabled ? (
        <>
          <p className="secondary">
            Sends only a {prefix}-character hash prefix to {disclosure.host}. Never runs on its own.
          </p>
          <div className="button-row">
            <button
              type="button"
              className="btn btn-primary"
              disabled={running || switching}
              aria-busy={running}
              onClick={() => void scan()}
            >
              {running && <span className="spinner" aria-hidden="true" />}
              {running ? 'Checking…' : 'Check now'}
            </button>
            <button type="button" className="btn" disabled={running || switching} onClick={() => void setEnabled(false)}>
              Turn off
            </button>
          </div>
          {progress && (
            <div className="scan-progress" role="status">
              <span className="small secondary">
                Checked {progress.checked} of {progress.total}.
              </span>
              <progress max={Math.max(progress.total, 1)} value={progress.checked} aria-label="Breach check" />
            </div>
          )}
          {result && (
            <div className="breach-result" role="status">
              {hits.length === 0 ? (
                <p>None of your {result.checked} passwords appear in the public breach corpus.</p>
              ) : (
                <>
                  <p>{breachHitsText(hits.length)}</p>
                  <ul className="hits">
                    {hits.map((h) => (
                      <li key={h.itemId}>
                        <span>{h.itemName}</span>
                        <span className="small secondary tabular">{seenTimes(h.count)}</span>
                      </li>
                    ))}
                  </ul>
                </>
              )}
              {result.unchecked > 0 && (
                <p className="small secondary">
                  {result.unchecked} could not be checked, so they are not counted either way.
                </p>
              )}
            </div>
          )}
        </>
      ) : (
        <>
          <div className="explanation">
            <h3 className="field-label">EXACTLY WHAT WOULD BE SENT</h3>
            <p>
              Each password is hashed with SHA-1 on {device}. Only the first {prefix} of the hash’s {hash}{' '}
              characters go to {disclosure.host}, which answers with every known breached hash that starts the same
              way — several hundred of them. The comparison happens here, so neither your passwords nor their full
              hashes ever leave {device}.
            </p>
            <p>It runs only when you press “Check now”.</p>
          </div>
          <div>
            <button type="button" className="btn btn-primary" disabled={switching} onClick={() => void setEnabled(true)}>
              Turn on breach checking
            </button>
          </div>
        </>
      )}
      {error && <Notice tone="danger">{error}</Notice>}
    </section>
  );
}
