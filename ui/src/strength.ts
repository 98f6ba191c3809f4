// Debounced strength requests: only the answer for the latest password counts.
import type { Result } from './bridge';

export interface StrengthReport {
  bits: number;
  level: string;
  label: string;
  notes: string[];
}

export const FAILED_REPORT: StrengthReport = { bits: 0, level: 'weak', label: '', notes: [] };

export const STRENGTH_DELAY_MS = 180;

export type StrengthAsk = (password: string) => Promise<Result<StrengthReport>>;

export interface TimerApi {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimers: TimerApi = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export class StrengthTracker {
  private generation = 0;
  private timer: unknown = null;
  private readonly ask: StrengthAsk;
  private readonly onReport: (password: string, report: StrengthReport | null) => void;
  private readonly timers: TimerApi;

  constructor(
    ask: StrengthAsk,
    onReport: (password: string, report: StrengthReport | null) => void,
    timers: TimerApi = realTimers,
  ) {
    this.ask = ask;
    this.onReport = onReport;
    this.timers = timers;
  }

  // Every change cancels what is pending; an empty password sends nothing.
  update(password: string): void {
    const gen = ++this.generation;
    if (this.timer !== null) {
      this.timers.clear(this.timer);
      this.timer = null;
    }
    if (password === '') {
      this.onReport(password, null);
      return;
    }
    this.timer = this.timers.set(() => {
      this.timer = null;
      void this.ask(password).then((r) => {
        if (gen !== this.generation) return;
        this.onReport(password, r.ok ? normalise(r.value) : { ...FAILED_REPORT });
      });
    }, STRENGTH_DELAY_MS);
  }

  dispose(): void {
    this.generation++;
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
  }
}

function normalise(v: unknown): StrengthReport {
  if (typeof v !== 'object' || v === null) return { ...FAILED_REPORT };
  const o = v as Record<string, unknown>;
  return {
    bits: typeof o.bits === 'number' ? o.bits : 0,
    level: typeof o.level === 'string' ? o.level : 'weak',
    label: typeof o.label === 'string' ? o.label : '',
    notes: Array.isArray(o.notes) ? o.notes.filter((n): n is string => typeof n === 'string') : [],
  };
}

export function litBars(report: StrengthReport | null): number {
  if (!report || report.bits === 0) return 0;
  switch (report.level) {
    case 'fair':
      return 2;
    case 'good':
      return 3;
    case 'strong':
      return 4;
    default:
      return 1;
  }
}
