// Hooks every screen shares: whether the component is still there, which
// answer is the latest, and calling a command with its failure toasted.
import { useCallback, useEffect, useRef } from 'react';
import { invoke } from './bridge';
import type { ErrorRecord, Result } from './bridge';
import type { ArgList, CommandName, ResultOf } from './commands';
import { useToast } from './components/Toasts';
import type { ToastTone } from './components/Toasts';

// True while mounted. Set again on mount: a development double mount runs the
// cleanup once.
export function useLive(): { readonly current: boolean } {
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  return live;
}

// The latest request wins: `begin()` supersedes every earlier request (as does
// unmounting) and returns the check that this one is still the latest.
export function useLatest(): () => () => boolean {
  const asked = useRef(0);
  useEffect(() => {
    const counter = asked;
    return () => {
      counter.current++;
    };
  }, []);
  return useCallback(() => {
    const n = ++asked.current;
    return () => n === asked.current;
  }, []);
}

// A locked vault says so on the lock screen; nothing else repeats it.
export function failureText(error: ErrorRecord): string | null {
  return error.code === 'locked' ? null : error.message;
}

export function toastFailure(toast: (tone: ToastTone, message: string) => void, error: ErrorRecord): void {
  const text = failureText(error);
  if (text !== null) toast('danger', text);
}

export type Call = <C extends CommandName>(cmd: C, ...args: ArgList<C>) => Promise<Result<ResultOf<C>>>;

// `invoke`, with a failure shown as a toast.
export function useInvokeOrToast(): Call {
  const toast = useToast();
  return useCallback<Call>(
    async (cmd, ...args) => {
      const r = await invoke(cmd, ...args);
      if (!r.ok) toastFailure(toast, r.error);
      return r;
    },
    [toast],
  );
}
