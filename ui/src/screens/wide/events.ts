// The wide window's file events: progress while a large file is stored, the
// toast after. Clipboard toasts are in useVault (both layouts show them).
import { useEffect } from 'react';
import { listen } from '../../bridge';
import type { ToastTone } from '../../components/Toasts';
import type { Call } from '../../hooks';
import type { View } from '../../vault/model';

export interface AddProgress {
  done: number;
  total: number;
  name: string | null;
}

// "files:progress" while a large file is stored: {name, done, total} in bytes.
export function readProgress(payload: unknown): AddProgress | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const p = payload as Record<string, unknown>;
  if (typeof p.done !== 'number' || typeof p.total !== 'number' || p.total <= 0) return null;
  return { done: p.done, total: p.total, name: typeof p.name === 'string' ? p.name : null };
}

export function filesAddedText(n: number): string {
  return n === 1 ? 'File encrypted and stored.' : `${n} files encrypted and stored.`;
}

// Files chosen in the desktop's dialog and stored: their ids, announced once stored.
export async function addFilesFromDialog(call: Call, toast: (tone: ToastTone, message: string) => void): Promise<string[]> {
  const r = await call('file_add_dialog', { attachedTo: null });
  if (!r.ok) return [];
  const ids = Array.isArray(r.value) ? r.value : [];
  if (ids.length > 0) toast('success', filesAddedText(ids.length));
  return ids;
}

export function useVaultEvents({
  toast,
  reload,
  setProgress,
  setView,
  setSelectedFile,
}: {
  toast: (tone: ToastTone, message: string) => void;
  reload: () => Promise<void>;
  setProgress: (p: AddProgress | null) => void;
  setView: (v: View) => void;
  setSelectedFile: (id: string) => void;
}): void {
  useEffect(() => {
    const offs = [
      listen('files:added', (ids) => {
        const list = Array.isArray(ids) ? ids.filter((x): x is string => typeof x === 'string') : [];
        setProgress(null);
        if (list.length === 0) return;
        toast('success', filesAddedText(list.length));
        void reload();
        setView({ kind: 'files' });
        setSelectedFile(list[0]);
      }),
      listen('files:add-failed', (message) => {
        setProgress(null);
        toast('danger', typeof message === 'string' ? message : 'Something went wrong.');
      }),
      listen('files:progress', (payload) => {
        const p = readProgress(payload);
        setProgress(p && p.done < p.total ? p : null);
      }),
    ];
    return () => offs.forEach((off) => off());
  }, [toast, reload, setProgress, setView, setSelectedFile]);
}
