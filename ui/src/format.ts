// Pure text helpers shared by the screens.

export const LINUX_DATA_DIR = '~/.local/share/com.tidewell.wrenfold';
export const DEFAULT_VAULT_PATH = `${LINUX_DATA_DIR}/vaults/default`;

// The word after "this " that names the user's computer.
export function deviceWord(userAgent: string | undefined | null, maxTouchPoints = 0): string {
  if (!userAgent) return 'device';
  if (userAgent.includes('iPhone')) return 'iPhone';
  if (userAgent.includes('iPad') || (userAgent.includes('Macintosh') && maxTouchPoints > 1)) {
    return 'iPad';
  }
  if (userAgent.includes('Macintosh') || userAgent.includes('Mac OS X')) return 'Mac';
  if (userAgent.includes('Windows')) return 'PC';
  return 'device';
}

// "this " and the word: the {device} of the texts, e.g. "this Mac".
export function devicePhrase(word: string): string {
  return `this ${word}`;
}

// Every desktop but the Mac shows its own title bar above the page, so the
// page leaves out its drag strip there.
export function hasSystemTitleBar(userAgent: string | undefined | null): boolean {
  return !userAgent || !userAgent.includes('Macintosh');
}

export function currentDevice(): string {
  if (typeof navigator === 'undefined') return devicePhrase('device');
  return devicePhrase(deviceWord(navigator.userAgent, navigator.maxTouchPoints));
}

// Each Intl formatter is made on first use: making one loads the engine's
// locale data, which the lock screen, the page's first and longest-lived
// screen, never needs.
function once<T>(make: () => T): () => T {
  let value: T | undefined;
  return () => (value ??= make());
}

const compact = once(
  () =>
    new Intl.NumberFormat('en', {
      notation: 'compact',
      compactDisplay: 'short',
      maximumSignificantDigits: 2,
    }),
);

export function compactNumber(n: number): string {
  return compact().format(n);
}

// How the typed password compares with the suggested passphrase; null when
// nothing should be shown.
export function comparisonText(
  mine: number | null,
  suggested: number | null,
  suggestionUsed: boolean,
): string | null {
  if (mine === null || suggested === null || suggested === 0) return null;
  if (suggestionUsed || mine >= suggested) return 'As strong as the suggested passphrase.';
  const gap = suggested - mine;
  if (gap < 8) return 'Close to the suggested passphrase.';
  if (gap >= 60) return 'The suggested passphrase is astronomically harder to guess than this.';
  return (
    `The suggested passphrase is about ${compactNumber(2 ** gap)}× harder to guess than this` +
    ` (${suggested} bits against ${mine}).`
  );
}

// Whole elapsed seconds to "just now", "5m ago" … "2y ago"; empty for no time.
export function relativeTimeFromSeconds(elapsed: number | null | undefined): string {
  if (elapsed === null || elapsed === undefined || Number.isNaN(elapsed)) return '';
  const s = Math.max(0, Math.floor(elapsed));
  if (s < 60) return 'just now';
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}m ago`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h}h ago`;
  const d = Math.floor(h / 24);
  if (d < 30) return `${d}d ago`;
  const mo = Math.floor(d / 30);
  if (mo < 12) return `${mo}mo ago`;
  return `${Math.floor(mo / 12)}y ago`;
}

export function relativeTime(thenMs: number | null | undefined, nowMs: number): string {
  if (thenMs === null || thenMs === undefined) return '';
  return relativeTimeFromSeconds((nowMs - thenMs) / 1000);
}

// Every date the app shows: "4 March 2026", in English like the rest of the texts.
const dateFormat = once(
  () => new Intl.DateTimeFormat('en-GB', { day: 'numeric', month: 'long', year: 'numeric' }),
);

// How long unlocking takes here, from the last unlock's measured key derivation;
// before any, the time the derivation costs are calibrated for.
export function unlockTimeText(ms: number | null | undefined): string {
  if (typeof ms !== 'number' || !Number.isFinite(ms) || ms < 0) return 'about a second';
  const seconds = Math.max(0.1, Math.round(ms / 100) / 10);
  if (seconds >= 10) return `about ${Math.round(seconds)} seconds`;
  return seconds === 1 ? 'about 1 second' : `about ${seconds} seconds`;
}

export function formatDate(ms: number): string {
  return dateFormat().format(new Date(ms));
}

// Every byte size the app shows: 1023 B, 1.5 KB, 12 MB, 2.0 GB (units of 1024).
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  const units = ['KB', 'MB', 'GB'];
  let v = bytes / 1024;
  let u = 0;
  while (v >= 1024 && u < units.length - 1) {
    v /= 1024;
    u++;
  }
  const n = v < 10 ? v.toFixed(1) : String(Math.round(v));
  return `${n} ${units[u]}`;
}

// A count with its noun: "1 item", "4 items". many defaults to one + "s".
export function countText(n: number, one: string, many = `${one}s`): string {
  return `${n} ${n === 1 ? one : many}`;
}

// Names in the order people expect: "Adobe 2" before "Adobe 10", case and
// accents ignored, which only break ties so the order never depends on the
// input's. The core lists by lower-cased bytes; display order is ours.
const nameCollator = once(() => new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' }));
const tieCollator = once(() => new Intl.Collator(undefined, { numeric: true }));

export function compareNames(a: string, b: string): number {
  return nameCollator().compare(a, b) || tieCollator().compare(a, b);
}

export function sortByName<T extends { name: string }>(list: T[]): T[] {
  return [...list].sort((a, b) => compareNames(a.name, b.name));
}

// The plain-text recovery sheet: 21 lines, each ended by a line feed, the
// last one empty. The password line is always blank.
export function recoverySheetText(path: string | null, device: string): string {
  const where = path ?? `(${device}'s data folder)`;
  const lines = [
    'Wrenfold — recovery sheet',
    '',
    'Keep this somewhere physically safe. Anyone holding both this sheet and a copy',
    'of the vault file can open it.',
    '',
    'MASTER PASSWORD (write by hand)',
    '',
    '  ' + '_'.repeat(62),
    '',
    '  Left blank on purpose. This app never writes your password to a file.',
    '',
    'VAULT FILE',
    '',
    '  ' + where,
    '',
    'TO RESTORE',
    '',
    '  Install Wrenfold on the new computer, copy the vault folder back to the path',
    '  above, and unlock with the passphrase. Settings > Backup makes an encrypted',
    '  copy you can keep off this machine.',
    '',
  ];
  return lines.map((l) => l + '\n').join('');
}

export function lockReasonLine(reason: string | null, device: string): string {
  switch (reason) {
    case 'inactivity':
      return 'Locked after a period of inactivity.';
    case 'sleep':
      return `Locked because ${device} went to sleep.`;
    case 'screenLock':
      return 'Locked when the screen locked.';
    case 'appHidden':
      return 'Locked when Wrenfold lost focus.';
    case 'failedReauth':
      return 'Locked after too many failed attempts.';
    case 'restored':
      return "Backup restored. Unlock with this backup's passphrase; it is now your master password.";
    default:
      return 'Your vault is locked.';
  }
}

// Create is allowed only for a long enough, matching, strong enough password
// with the acknowledgement ticked and no creation running.
export function canCreateVault(p: {
  password: string;
  confirm: string;
  bits: number | null;
  acknowledged: boolean;
  creating: boolean;
}): boolean {
  return (
    masterPasswordBlocker(p.password, p.bits) === null &&
    p.password === p.confirm &&
    p.acknowledged &&
    !p.creating
  );
}

export const MIN_PASSWORD_CHARS = 12;
export const MIN_PASSWORD_BITS = 60;

// What every new master password must meet, at creation and when it is changed:
// the first unmet condition, or null. An estimate not yet known is unmet.
export function masterPasswordBlocker(password: string, bits: number | null): string | null {
  if ([...password].length < MIN_PASSWORD_CHARS) {
    return `The master password needs at least ${MIN_PASSWORD_CHARS} characters.`;
  }
  if (bits === null) return 'Checking how strong the master password is…';
  if (bits < MIN_PASSWORD_BITS) {
    return `The master password is too weak. Aim for ${MIN_PASSWORD_BITS} bits or more.`;
  }
  return null;
}

// "Change it" in settings: the current password typed, a new one that meets the
// rule above, the same again in the confirmation, and no change running.
export function canChangePassword(p: {
  current: string;
  next: string;
  confirm: string;
  bits: number | null;
  busy: boolean;
}): boolean {
  return (
    p.current !== '' &&
    masterPasswordBlocker(p.next, p.bits) === null &&
    p.next === p.confirm &&
    !p.busy
  );
}

// Why "Create vault" is disabled, first unmet condition first; null when it is
// enabled or a creation runs (the button says so itself). The mismatch is named
// only once the confirmation field shows it.
export function createBlocker(p: {
  password: string;
  confirm: string;
  bits: number | null;
  acknowledged: boolean;
  creating: boolean;
  mismatchShown: boolean;
}): string | null {
  if (p.creating) return null;
  const rule = masterPasswordBlocker(p.password, p.bits);
  if (rule !== null) return rule;
  if (p.confirm !== p.password) {
    return p.mismatchShown
      ? 'The two entries do not match.'
      : 'Type your master password again to confirm it.';
  }
  if (!p.acknowledged) return 'Tick the box above to confirm that this password cannot be recovered.';
  return null;
}

// The confirmation's mismatch is shown once the field has lost focus or holds
// at least as many characters as the password, not while it is being typed.
export function showMismatch(password: string, confirm: string, confirmLeft: boolean): boolean {
  if (confirm === '' || confirm === password) return false;
  return confirmLeft || [...confirm].length >= [...password].length;
}

// An estimate not yet known counts as too weak: creation waits for it.
export function isTooWeak(password: string, bits: number | null): boolean {
  return password !== '' && (bits === null || bits < MIN_PASSWORD_BITS);
}
