import { describe, expect, it } from 'vitest';
import { FAILED_REPORT, STRENGTH_DELAY_MS, StrengthTracker, litBars } from '../src/strength';
import type { Result } from '../src/bridge';
import type { StrengthReport, TimerApi } from '../src/strength';

// Manual clock and manually answered requests.
function harness() {
  let now = 0;
  const timers = new Map<number, { at: number; fn: () => void }>();
  let next = 1;
  const api: TimerApi = {
    set: (fn, ms) => {
      timers.set(next, { at: now + ms, fn });
      return next++;
    },
    clear: (h) => timers.delete(h as number),
  };
  const advance = (ms: number) => {
    now += ms;
    for (const [id, t] of [...timers]) {
      if (t.at <= now) {
        timers.delete(id);
        t.fn();
      }
    }
  };
  const asked: { password: string; answer: (r: Result<StrengthReport>) => void }[] = [];
  const reports: [string, StrengthReport | null][] = [];
  const tracker = new StrengthTracker(
    (password) => new Promise((answer) => asked.push({ password, answer })),
    (p, r) => reports.push([p, r]),
    api,
  );
  return { tracker, advance, asked, reports };
}

const report = (bits: number, level: string): StrengthReport => ({
  bits,
  level,
  label: level[0].toUpperCase() + level.slice(1),
  notes: [],
});
const flush = () => new Promise((r) => setTimeout(r, 0));

describe('strength meter requests', () => {
  it('asks once, 180 ms after the last change', () => {
    const h = harness();
    h.tracker.update('a');
    h.advance(100);
    h.tracker.update('ab');
    h.advance(STRENGTH_DELAY_MS - 1);
    expect(h.asked).toEqual([]);
    h.advance(1);
    expect(h.asked.map((a) => a.password)).toEqual(['ab']);
  });

  it('ignores an answer that a later change overtook', async () => {
    const h = harness();
    h.tracker.update('first');
    h.advance(STRENGTH_DELAY_MS);
    h.tracker.update('second');
    h.advance(STRENGTH_DELAY_MS);
    h.asked[1].answer({ ok: true, value: report(70, 'good') });
    h.asked[0].answer({ ok: true, value: report(20, 'weak') });
    await flush();
    expect(h.reports).toEqual([['second', report(70, 'good')]]);
  });

  it('sends nothing for an empty password and cancels what was pending', async () => {
    const h = harness();
    h.tracker.update('abc');
    h.advance(STRENGTH_DELAY_MS);
    h.tracker.update('');
    h.advance(1000);
    h.asked[0].answer({ ok: true, value: report(20, 'weak') });
    await flush();
    expect(h.asked.length).toBe(1);
    expect(h.reports).toEqual([['', null]]);
  });

  it('counts a failed request as weak with no label', async () => {
    const h = harness();
    h.tracker.update('abc');
    h.advance(STRENGTH_DELAY_MS);
    h.asked[0].answer({ ok: false, error: { code: 'unknown', message: 'Something went wrong.' } });
    await flush();
    expect(h.reports).toEqual([['abc', FAILED_REPORT]]);
  });
});

describe('lit bars', () => {
  it.each([
    [null, 0],
    [report(0, 'weak'), 0],
    [report(10, 'weak'), 1],
    [report(55, 'fair'), 2],
    [report(70, 'good'), 3],
    [report(90, 'strong'), 4],
  ])('%j lights %d', (r, n) => expect(litBars(r)).toBe(n));
});
