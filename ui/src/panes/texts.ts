// Pure helpers of the generator, security and settings panes: request building,
// bands, plurals and summaries. Nothing here computes anything security-relevant;
// the core does that, these only shape what it sends and says.
import { countText, formatDate, formatSize } from '../format';

export interface PasswordOptions {
  length: number;
  lowercase: boolean;
  uppercase: boolean;
  digits: boolean;
  symbols: boolean;
  avoidAmbiguous: boolean;
  minUppercase: number;
  minDigits: number;
  minSymbols: number;
  exclude: string;
}

export interface PassphraseOptions {
  words: number;
  separator: string;
  capitalize: boolean;
  includeNumber: boolean;
}

export const DEFAULT_PASSWORD: PasswordOptions = {
  length: 20,
  lowercase: true,
  uppercase: true,
  digits: true,
  symbols: true,
  avoidAmbiguous: false,
  minUppercase: 1,
  minDigits: 1,
  minSymbols: 1,
  exclude: '',
};

export const DEFAULT_PASSPHRASE: PassphraseOptions = {
  words: 7,
  separator: '-',
  capitalize: false,
  includeNumber: false,
};

export const MIN_LENGTH = 8;
export const MAX_LENGTH = 64;
export const MIN_WORDS = 3;
export const MAX_WORDS = 12;
export const MAX_MINIMUM = 8;
export const MAX_SEPARATOR = 3;

// What a minimum field holds after typing: whole numbers from 0 to 8; anything
// negative or unreadable is 0.
export function clampMinimum(text: string): number {
  const n = Math.trunc(Number(text));
  if (!Number.isFinite(n) || n < 0) return 0;
  return Math.min(n, MAX_MINIMUM);
}

// Separators are counted in characters, not UTF-16 units, so an emoji is one.
export function limitSeparator(text: string): string {
  return [...text].slice(0, MAX_SEPARATOR).join('');
}

// A class that is switched off asks for no minimum, whatever its field shows.
export function passwordRequest(o: PasswordOptions) {
  return {
    length: o.length,
    lowercase: o.lowercase,
    uppercase: o.uppercase,
    digits: o.digits,
    symbols: o.symbols,
    exclude: o.exclude,
    avoidAmbiguous: o.avoidAmbiguous,
    minUppercase: o.uppercase ? o.minUppercase : 0,
    minDigits: o.digits ? o.minDigits : 0,
    minSymbols: o.symbols ? o.minSymbols : 0,
  };
}

export function passphraseRequest(o: PassphraseOptions) {
  return {
    words: o.words,
    separator: o.separator,
    capitalize: o.capitalize,
    includeNumber: o.includeNumber,
  };
}

export type PasswordRequest = ReturnType<typeof passwordRequest>;
export type PassphraseRequest = ReturnType<typeof passphraseRequest>;

// What the editor's generate button and onboarding's suggestion ask for.
export const DEFAULT_PASSWORD_REQUEST: PasswordRequest = passwordRequest(DEFAULT_PASSWORD);
export const DEFAULT_PASSPHRASE_REQUEST: PassphraseRequest = passphraseRequest(DEFAULT_PASSPHRASE);

// The generator pane's options as last set this session: the item editor's
// Generate makes the same kind of secret.
export const lastGenerator: {
  mode: 'password' | 'passphrase';
  password: PasswordOptions;
  passphrase: PassphraseOptions;
} = { mode: 'password', password: DEFAULT_PASSWORD, passphrase: DEFAULT_PASSPHRASE };

export function scoreBand(score: number): string {
  if (score >= 90) return 'Strong';
  if (score >= 70) return 'Good';
  if (score >= 45) return 'Needs attention';
  return 'At risk';
}

export type IssueKind = 'weak' | 'reused' | 'stale' | 'missing_totp';
export const ISSUE_LABELS: Record<IssueKind, string> = {
  reused: 'Reused',
  weak: 'Weak',
  stale: 'Old',
  missing_totp: 'No 2FA',
};
export const FILTERS: ('all' | IssueKind)[] = ['all', 'reused', 'weak', 'stale', 'missing_totp'];

export function issueLabel(kind: string): string {
  return (ISSUE_LABELS as Record<string, string>)[kind] ?? kind;
}

export interface Finding {
  kind: string;
  severity: string;
  itemId: string;
  itemName: string;
  detail: string;
  sharedWith?: string[];
}

export interface ItemFindings {
  itemId: string;
  itemName: string;
  findings: Finding[];
}

const KIND_ORDER: readonly string[] = FILTERS.slice(1);
const kindRank = (kind: string) => {
  const i = KIND_ORDER.indexOf(kind);
  return i < 0 ? KIND_ORDER.length : i;
};

// One row per item, in the order the report first names it, its findings in
// the order of the chips. A kind keeps only the items that have it; hiding
// "No 2FA" drops those findings and so the items that had nothing else.
export function groupFindings(
  issues: readonly Finding[],
  kind: 'all' | IssueKind,
  hideMissingTotp: boolean,
): ItemFindings[] {
  const rows = new Map<string, ItemFindings>();
  for (const f of issues) {
    if (hideMissingTotp && f.kind === 'missing_totp') continue;
    let row = rows.get(f.itemId);
    if (!row) {
      row = { itemId: f.itemId, itemName: f.itemName, findings: [] };
      rows.set(f.itemId, row);
    }
    row.findings.push(f);
  }
  const out = [...rows.values()].filter((r) => kind === 'all' || r.findings.some((f) => f.kind === kind));
  for (const r of out) r.findings.sort((a, b) => kindRank(a.kind) - kindRank(b.kind));
  return out;
}

// The core words reuse as "other item(s)"; the count is ours to say properly.
export function findingDetail(f: Finding): string {
  if (f.kind !== 'reused' || !f.sharedWith || f.sharedWith.length === 0) return f.detail;
  return `Shared with ${countText(f.sharedWith.length, 'other item')}.${alsoUsedBy(f.sharedWith)}`;
}

export function itemsShownText(n: number): string {
  if (n === 0) return 'No items to show.';
  return `${countText(n, 'item')} ${n === 1 ? 'needs' : 'need'} attention.`;
}

export const NOTHING_NEEDS_ATTENTION = 'Nothing needs attention. Every password is unique, strong and recent.';
export const PROPORTIONAL =
  'The score is proportional, so a large vault is not punished for its size. Reuse weighs heaviest, because credential stuffing is how accounts are actually taken over.';

export function findingsSummary(findings: number, passwords: number): string {
  if (findings === 0) return NOTHING_NEEDS_ATTENTION;
  return `${countText(findings, 'finding')} across ${countText(passwords, 'password')}.`;
}

// " Also used by A, B, C and 2 more." — empty when nothing is shared.
export function alsoUsedBy(names: readonly string[] | undefined): string {
  if (!names || names.length === 0) return '';
  const shown = names.slice(0, 3).join(', ');
  const more = names.length > 3 ? ` and ${names.length - 3} more` : '';
  return ` Also used by ${shown}${more}.`;
}

const thousands = new Intl.NumberFormat('en-US');

export function breachHitsText(hits: number): string {
  return `${countText(hits, 'password')} ${hits === 1 ? 'appears' : 'appear'} in public breach data. Change ${hits === 1 ? 'it' : 'them'} on the affected sites, then save the new one here.`;
}

export function seenTimes(count: number): string {
  return `seen ${thousands.format(count)} times`;
}

export interface BackupInfo {
  createdAt: number;
  itemCount: number;
  fileCount: number;
  objectCount: number;
  totalBytes: number;
  sameVault: boolean;
}

export function backupSummary(info: BackupInfo): string {
  return [
    countText(info.itemCount, 'item'),
    countText(info.fileCount, 'file'),
    countText(info.objectCount, 'object'),
    formatSize(info.totalBytes),
  ].join(', ');
}

export function reminderText(r: { lastBackupAt: number | null; due: boolean }, device: string): string {
  if (r.lastBackupAt !== null) {
    const head = `Last backup made on ${device}: ${formatDate(r.lastBackupAt)}.`;
    return r.due ? `${head} That is more than two weeks ago — make a fresh one.` : head;
  }
  const head = `No backup has been made on ${device} yet.`;
  return r.due ? `${head} Make one now.` : head;
}

export type ImportKind = 'csv' | 'bitwarden_json' | 'kdbx';

export const IMPORT_KINDS: { kind: ImportKind; label: string }[] = [
  { kind: 'csv', label: 'CSV export' },
  { kind: 'bitwarden_json', label: 'Bitwarden JSON' },
  { kind: 'kdbx', label: 'KeePass database (.kdbx)' },
];

export interface ImportPreview {
  format: string;
  total: number;
  withPasswords: number;
  skipped: number;
  rows: {
    name: string;
    username: string;
    hasPassword: boolean;
    hasTotp: boolean;
    folder: string;
    itemType: string;
    favorite: boolean;
    files: number;
    duplicate: boolean;
  }[];
  folders: number;
  files: number;
  oneTimeCodes: number;
  historyEntries: number;
  duplicates: number;
  skippedReasons: { reason: string; count: number }[];
  notCarried: { what: string; count: number }[];
}

export interface ImportResult {
  imported: number;
  failed: number;
  duplicates: number;
  folders: number;
  files: number;
  filesFailed: number;
}

export function previewHead(p: ImportPreview): string {
  const skipped = p.skipped > 0 ? `, ${p.skipped} skipped` : '';
  return `Recognised as ${p.format}. ${p.total} entries, ${p.withPasswords} with passwords${skipped}`;
}

function plural(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

// What else the import brings and what it leaves behind, one line each; none when nothing.
export function previewCounts(p: ImportPreview): string[] {
  const lines: string[] = [];
  const kept = [
    p.folders > 0 ? plural(p.folders, 'folder', 'folders') : '',
    p.oneTimeCodes > 0 ? plural(p.oneTimeCodes, 'one-time code', 'one-time codes') : '',
    p.historyEntries > 0 ? plural(p.historyEntries, 'earlier password', 'earlier passwords') : '',
    p.files > 0 ? plural(p.files, 'file', 'files') : '',
  ].filter((t) => t !== '');
  if (kept.length > 0) lines.push(`Also: ${kept.join(', ')}.`);
  if (p.duplicates > 0) lines.push(`${plural(p.duplicates, 'entry is', 'entries are')} already in the vault.`);
  for (const r of p.skippedReasons) lines.push(`Skipped: ${r.reason} (${r.count}).`);
  for (const n of p.notCarried) lines.push(`Not carried over: ${n.what} (${n.count}).`);
  return lines;
}

export function importedText(r: { imported: number; failed: number } & Partial<ImportResult>): string {
  const parts = [`Imported ${r.imported} items`];
  if (r.folders) parts.push(plural(r.folders, 'new folder', 'new folders'));
  if (r.files) parts.push(plural(r.files, 'file', 'files'));
  if (r.duplicates) parts.push(`${r.duplicates} duplicates skipped`);
  if (r.failed > 0) parts.push(`${r.failed} failed`);
  if (r.filesFailed) parts.push(`${r.filesFailed} files failed`);
  return parts.join(', ');
}

// What an import the vault's lock cut short had added, told once after the next unlock.
export interface InterruptedImport {
  imported: number;
  total: number;
  foldersCreated: number;
  folders: { name: string; count: number }[];
  otherFolders: number;
  withoutFolder: number;
}

export function interruptedImportText(n: InterruptedImport): string[] {
  const again = 'Importing the same file again adds the rest: the items already added are skipped as duplicates.';
  if (n.imported === 0) {
    return [
      `The vault locked during an import, before any item was added. ${plural(n.foldersCreated, 'empty folder was', 'empty folders were')} made.`,
      again,
    ];
  }
  const head = `The vault locked during an import: ${n.imported} of ${plural(n.total, 'item', 'items')} ${n.imported === 1 ? 'was' : 'were'} added`;
  const named = n.folders.reduce((sum, f) => sum + f.count, 0);
  const elsewhere = n.imported - named - n.withoutFolder;
  let where: string;
  if (n.folders.length === 1 && n.otherFolders === 0 && n.withoutFolder === 0) {
    where = ` to the folder “${n.folders[0].name}”.`;
  } else if (n.folders.length === 0) {
    where = ', in no folder.';
  } else {
    const parts = n.folders.map((f) => `${f.count} to “${f.name}”`);
    if (n.otherFolders > 0) parts.push(`${elsewhere} to ${plural(n.otherFolders, 'other folder', 'other folders')}`);
    if (n.withoutFolder > 0) parts.push(`${n.withoutFolder} in no folder`);
    where = `: ${parts.join(', ')}.`;
  }
  return [head + where, again];
}

export interface UpdateResult {
  current: string;
  latest: string;
  newerAvailable: boolean;
  url: string | null;
  notes: string | null;
}

export function updateLines(r: UpdateResult): string[] {
  if (!r.newerAvailable) return [`Version ${r.current} is the current release.`];
  const lines = [`Version ${r.latest} is available. You have ${r.current}.`];
  if (r.notes) lines.push(r.notes);
  if (r.url) lines.push(`Download it from ${r.url} — check the signature the way you did the first time.`);
  return lines;
}

// "breach:progress" carries [checked, total].
export function readBreachProgress(payload: unknown): { checked: number; total: number } | null {
  if (!Array.isArray(payload) || payload.length < 2) return null;
  const [checked, total] = payload as unknown[];
  if (typeof checked !== 'number' || typeof total !== 'number') return null;
  return { checked, total };
}
