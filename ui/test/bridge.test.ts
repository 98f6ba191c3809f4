import { afterEach, describe, expect, it } from 'vitest';
import { invoke, listen, setTransport, toErrorRecord } from '../src/bridge';
import type { Transport } from '../src/bridge';

describe('error records', () => {
  const unknown = { code: 'unknown', message: 'Something went wrong.' };
  it.each([
    ['a plain string', 'command item_get missing required key id', unknown],
    ['null', null, unknown],
    ['undefined', undefined, unknown],
    ['a number', 42, unknown],
    ['an array', ['code', 'message'], unknown],
    ['an Error', new Error('boom'), unknown],
    ['code only', { code: 'locked' }, unknown],
    ['message only', { message: 'The vault is locked.' }, unknown],
    ['non-string code', { code: 3, message: 'x.' }, unknown],
    [
      'a record',
      { code: 'locked', message: 'The vault is locked.' },
      { code: 'locked', message: 'The vault is locked.' },
    ],
    [
      'a lock-out',
      { code: 'rate_limited', message: 'Too many failed attempts.', retryAfterSecs: 30 },
      { code: 'rate_limited', message: 'Too many failed attempts.', retryAfterSecs: 30 },
    ],
    [
      'a bad waiting time',
      { code: 'rate_limited', message: 'Too many failed attempts.', retryAfterSecs: 'soon' },
      { code: 'rate_limited', message: 'Too many failed attempts.' },
    ],
  ])('%s', (_name, value, record) => expect(toErrorRecord(value)).toEqual(record));
});

describe('invoke and listen', () => {
  afterEach(() => setTransport(null));

  it('turns rejections and a missing transport into error records', async () => {
    expect(await invoke('vault_status')).toEqual({
      ok: false,
      error: { code: 'unknown', message: 'Something went wrong.' },
    });
    setTransport({
      invoke: (cmd) =>
        cmd === 'vault_status'
          ? Promise.resolve({ exists: true })
          : Promise.reject({ code: 'locked', message: 'The vault is locked.' }),
      listen: () => () => undefined,
    });
    expect(await invoke('vault_status')).toEqual({ ok: true, value: { exists: true } });
    expect(await invoke('vault_lock')).toEqual({
      ok: false,
      error: { code: 'locked', message: 'The vault is locked.' },
    });
  });

  it('removes a subscription that was removed before it was confirmed', async () => {
    let confirm: (() => void) | null = null;
    let handler: ((p: unknown) => void) | null = null;
    let removed = false;
    const t: Transport = {
      invoke: () => Promise.resolve(null),
      listen: (_e, h) =>
        new Promise((done) => {
          handler = h;
          confirm = () => done(() => (removed = true));
        }),
    };
    setTransport(t);
    const seen: unknown[] = [];
    const off = listen('vault:locked', (p) => seen.push(p));
    await Promise.resolve();
    off();
    expect(confirm).not.toBeNull();
    confirm!();
    await new Promise((r) => setTimeout(r, 0));
    expect(removed).toBe(true);
    handler!('manual');
    expect(seen).toEqual([]);
  });
});
