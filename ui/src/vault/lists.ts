// Loading the three lists together: all three are replaced or none is.
import { invoke } from '../bridge';
import { sortByName } from '../format';
import type { ErrorRecord } from '../bridge';
import type { FileRow, Folder, ItemSummary } from './model';

export interface Lists {
  items: ItemSummary[];
  folders: Folder[];
  files: FileRow[];
}

export async function loadLists(withFiles: boolean): Promise<{ ok: true; lists: Lists } | { ok: false; error: ErrorRecord }> {
  const [items, folders, files] = await Promise.all([
    invoke('items_list'),
    invoke('folders_list'),
    withFiles ? invoke('files_list') : Promise.resolve({ ok: true as const, value: [] as FileRow[] }),
  ]);
  for (const r of [items, folders, files]) if (!r.ok) return { ok: false, error: r.error };
  if (!items.ok || !folders.ok || !files.ok) throw new Error('unreachable');
  return {
    ok: true,
    lists: {
      // Shown in natural name order; the core's byte order puts "Adobe 10" before "Adobe 2".
      items: Array.isArray(items.value) ? sortByName(items.value) : [],
      folders: Array.isArray(folders.value) ? sortByName(folders.value) : [],
      files: Array.isArray(files.value) ? sortByName(files.value) : [],
    },
  };
}

// What the window shows of the security report; the Security Center asks for
// the findings themselves.
export interface SecurityReportSummary {
  score: number;
  counts: { weak: number; reused: number; stale: number; missingTotp: number; strong: number; totalWithPasswords: number };
  issueCount: number;
  empty: boolean;
}

export function issueCount(report: SecurityReportSummary | null): number {
  return report && typeof report.issueCount === 'number' ? report.issueCount : 0;
}
