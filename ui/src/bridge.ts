// The one way the page talks to the core: commands and events, through the
// desktop shell's window.__wf when it is there, else the development server.

import type { ArgList, CommandName, ResultOf } from './commands';

export interface ErrorRecord {
  code: string;
  message: string;
  retryAfterSecs?: number;
}

export type Result<T> = { ok: true; value: T } | { ok: false; error: ErrorRecord };

export type Unlisten = () => void;

// What a transport offers. `invoke` rejects with the raw failure value;
// `listen` resolves once the subscription is confirmed.
export interface Transport {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> | Unlisten;
}

declare global {
  interface Window {
    __wf?: Transport;
  }
}

export const UNKNOWN_ERROR: ErrorRecord = { code: 'unknown', message: 'Something went wrong.' };

// Anything that is not an object with a string code and message is unknown:
// plain-string failures (argument errors, unknown commands) included.
export function toErrorRecord(value: unknown): ErrorRecord {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) {
    return { ...UNKNOWN_ERROR };
  }
  const v = value as Record<string, unknown>;
  if (typeof v.code !== 'string' || typeof v.message !== 'string') return { ...UNKNOWN_ERROR };
  const record: ErrorRecord = { code: v.code, message: v.message };
  const retry = v.retryAfterSecs;
  if (typeof retry === 'number' && Number.isFinite(retry) && retry >= 0) {
    record.retryAfterSecs = retry;
  }
  return record;
}

let transport: Transport | null = null;

export function setTransport(t: Transport | null): void {
  transport = t;
}

function currentTransport(): Transport | null {
  if (transport) return transport;
  if (typeof window !== 'undefined' && window.__wf) return window.__wf;
  return null;
}

// Typed through the command map: a wrong name or argument does not compile.
export async function invoke<C extends CommandName>(cmd: C, ...[args]: ArgList<C>): Promise<Result<ResultOf<C>>> {
  const t = currentTransport();
  if (!t) return { ok: false, error: { ...UNKNOWN_ERROR } };
  try {
    const value = (await t.invoke(cmd, args ?? {})) as ResultOf<C>;
    return { ok: true, value };
  } catch (e) {
    return { ok: false, error: toErrorRecord(e) };
  }
}

// Subscribes at once and returns the removal. Removing before the transport
// confirmed the subscription removes it as soon as the confirmation arrives.
export function listen(event: string, handler: (payload: unknown) => void): Unlisten {
  const t = currentTransport();
  if (!t) return () => undefined;
  let removed = false;
  let remove: Unlisten | null = null;
  const guarded = (payload: unknown): void => {
    if (!removed) handler(payload);
  };
  Promise.resolve()
    .then(() => t.listen(event, guarded))
    .then(
      (un) => {
        if (removed) un();
        else remove = un;
      },
      () => undefined,
    );
  return () => {
    if (removed) return;
    removed = true;
    if (remove) remove();
  };
}
