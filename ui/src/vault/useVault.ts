// What the wide and the narrow vault both hold: the lists with the security
// report (and, wide, the backup reminder), the settings record, and locking.
import { useCallback, useEffect, useState } from 'react';
import { invoke, listen } from '../bridge';
import { useToast } from '../components/Toasts';
import { sortByName } from '../format';
import { toastFailure } from '../hooks';
import { asSettings } from '../panes/Settings';
import type { BackupReminder, SettingsRecord } from '../types';
import { loadLists } from './lists';
import type { SecurityReportSummary } from './lists';
import type { FileRow, Folder, ItemSummary } from './model';

// What VaultView gives either layout: the open item outlives a switch of layout.
export interface LayoutProps {
  onLocked: () => void;
  // The item open when this layout took over; onItemShown hears each change.
  openItem: string | null;
  onItemShown: (id: string | null) => void;
}

export function useVaultLists({ wide }: { wide: boolean }) {
  const toast = useToast();
  const [items, setItems] = useState<ItemSummary[]>([]);
  const [folders, setFolders] = useState<Folder[]>([]);
  const [files, setFiles] = useState<FileRow[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [report, setReport] = useState<SecurityReportSummary | null>(null);
  const [reminder, setReminder] = useState<BackupReminder | null>(null);

  const readReminder = useCallback(() => {
    void invoke('backup_reminder').then((x) => {
      if (x.ok && x.value && typeof x.value === 'object') setReminder(x.value);
    });
  }, []);

  // The files list only where it is shown.
  const reload = useCallback(async () => {
    const r = await loadLists(wide);
    if (!r.ok) {
      toastFailure(toast, r.error);
      return;
    }
    setItems(r.lists.items);
    setFolders(r.lists.folders);
    setFiles(r.lists.files);
    setLoaded(true);
    void invoke('security_summary').then((x) => {
      if (x.ok && x.value && typeof x.value === 'object') setReport(x.value);
    });
    if (wide) readReminder();
  }, [toast, wide, readReminder]);

  // One changed row, replaced where it stands; the security report does not
  // depend on what such a change touches (when an item was last used).
  const patchItem = useCallback((row: ItemSummary | null) => {
    if (row === null || typeof row !== 'object') return;
    setItems((list) => {
      const at = list.findIndex((x) => x.id === row.id);
      if (at < 0) return list;
      const next = list.slice();
      next[at] = row;
      return next;
    });
  }, []);

  // After a change to one item: that row (replaced, added, or gone when the
  // item is), the folders' counts and the security summary, rather than all
  // the lists again.
  const refreshItem = useCallback(
    async (id: string, gone = false) => {
      const [row, nextFolders, summary] = await Promise.all([
        gone ? Promise.resolve(null) : invoke('item_summary', { id }),
        invoke('folders_list'),
        invoke('security_summary'),
      ]);
      if (row && !row.ok) {
        toastFailure(toast, row.error);
        return;
      }
      const value = row?.ok ? row.value : null;
      setItems((list) => {
        const rest = list.filter((x) => x.id !== id);
        if (value === null || typeof value !== 'object') return rest;
        const at = list.findIndex((x) => x.id === id);
        if (at >= 0 && list[at].name === value.name) {
          const next = list.slice();
          next[at] = value;
          return next;
        }
        return sortByName([...rest, value]);
      });
      if (nextFolders.ok && Array.isArray(nextFolders.value)) setFolders(sortByName(nextFolders.value));
      if (summary.ok && summary.value && typeof summary.value === 'object') setReport(summary.value);
    },
    [toast],
  );

  return { items, folders, files, loaded, report, reminder, setReminder, readReminder, reload, patchItem, refreshItem };
}

// The record as last read or saved; read once at the start.
export function useSettingsRecord(): [SettingsRecord | null, (s: SettingsRecord) => void] {
  const [settings, setSettings] = useState<SettingsRecord | null>(null);
  useEffect(() => {
    void invoke('settings_get').then((r) => {
      const s = r.ok ? asSettings(r.value) : null;
      if (s) setSettings(s);
    });
  }, []);
  return [settings, setSettings];
}

export function useLock(onLocked: () => void): () => Promise<void> {
  const toast = useToast();
  return useCallback(async () => {
    const r = await invoke('vault_lock');
    if (r.ok) onLocked();
    else toast('danger', r.error.message);
  }, [onLocked, toast]);
}

// The core's clipboard events as toasts, in either layout.
export function useClipboardToasts(): void {
  const toast = useToast();
  useEffect(() => {
    const offs = [
      listen('clipboard:copied', (n) => toast('success', `Copied. Clipboard clears in ${String(n)}s.`)),
      listen('clipboard:cleared', () => toast('info', 'Clipboard cleared.')),
      listen('clipboard:clear-failed', () => toast('info', 'Could not verify the clipboard, so it was left as-is.')),
      listen('clipboard:clear-deferred', () =>
        toast(
          'info',
          'The clipboard could not be cleared in the background; it is cleared when Wrenfold has the focus again.',
        ),
      ),
    ];
    return () => offs.forEach((off) => off());
  }, [toast]);
}
