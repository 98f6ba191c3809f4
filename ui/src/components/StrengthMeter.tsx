import { useCallback, useEffect, useRef, useState } from 'react';
import type { ReactNode } from 'react';
import { invoke } from '../bridge';
import { MIN_PASSWORD_BITS } from '../format';
import { StrengthTracker, litBars } from '../strength';
import type { StrengthReport } from '../strength';
import { Notice } from './Notice';

// The meter's rating of a password in bits, for a form that applies the master
// password rule: pass onReport to the meter; bits is null until an estimate of
// the password as it is now has arrived.
export function useStrengthBits(password: string): {
  bits: number | null;
  onReport: (password: string, report: StrengthReport | null) => void;
} {
  const [estimate, setEstimate] = useState<{ password: string; bits: number } | null>(null);
  const onReport = useCallback((p: string, report: StrengthReport | null) => {
    setEstimate(report ? { password: p, bits: report.bits } : null);
  }, []);
  const bits = estimate && estimate.password === password ? estimate.bits : null;
  return { bits, onReport };
}

// Under a new master password rated below the rule; children name a way out.
export function WeakPasswordNotice({ children }: { children?: ReactNode }) {
  return (
    <Notice tone="warning">
      This is too weak to protect a vault against someone who steals the file and attacks it
      offline. Aim for {MIN_PASSWORD_BITS} bits or more{children ? <> — {children}</> : '.'}
    </Notice>
  );
}

export function StrengthMeter({
  password,
  hideBits = false,
  onReport,
}: {
  password: string;
  hideBits?: boolean;
  onReport?: (password: string, report: StrengthReport | null) => void;
}) {
  const [state, setState] = useState<{ password: string; report: StrengthReport | null }>({
    password: '',
    report: null,
  });
  const onReportRef = useRef(onReport);
  onReportRef.current = onReport;
  const tracker = useRef<StrengthTracker | null>(null);

  useEffect(() => {
    const t = new StrengthTracker(
      (p) => invoke('password_strength', { password: p }),
      (p, report) => {
        setState({ password: p, report });
        onReportRef.current?.(p, report);
      },
    );
    tracker.current = t;
    return () => t.dispose();
  }, []);

  useEffect(() => {
    tracker.current?.update(password);
  }, [password]);

  const report = state.password === password ? state.report : null;
  const lit = litBars(report);
  const tone =
    report?.level === 'weak' ? 'danger' : report?.level === 'fair' ? 'warning' : 'success';
  const showText = password !== '' && report !== null && report.label !== '';
  return (
    <div className="strength">
      <div className="strength-bars" aria-hidden="true">
        {[1, 2, 3, 4].map((i) => (
          <span key={i} className={i <= lit ? `bar lit ${tone}` : 'bar'} />
        ))}
      </div>
      {showText && (
        <div className="strength-text">
          <span className="sr-only">
            Password strength: {report.label}, about {report.bits} bits.
          </span>
          <div aria-hidden="true" className="strength-line">
            <span className={`strength-label ${tone}`}>{report.label}</span>
            {!hideBits && <span className="muted tabular">~{report.bits} bits</span>}
          </div>
          {report.notes.length > 0 && (
            <ul className="strength-notes">
              {report.notes.map((n, i) => (
                <li key={i}>{n}</li>
              ))}
            </ul>
          )}
        </div>
      )}
    </div>
  );
}
