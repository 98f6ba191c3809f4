// Avatar colour and service mark of an item, from its web host or name.
import { SERVICE_MARKS, type ServiceMark } from './marks';

// Host labels that never name a service.
export const GENERIC_LABELS: ReadonlySet<string> = new Set(
  (
    'www app apps my me web portal dash dashboard console admin manage account accounts auth login ' +
    'signin sso id secure api cloud mail email webmail smtp imap store shop pay billing support help ' +
    'docs status dev staging test prod internal vpn git co com net org io in uk us de fr jp au ca ' +
    'example local'
  ).split(' '),
);

export const LABEL_ALIASES: ReadonlyMap<string, string> = new Map([
  ['gmail', 'gmail'],
  ['googlemail', 'gmail'],
  ['drive', 'googledrive'],
  ['youtu', 'youtube'],
  ['twitter', 'x'],
  ['fb', 'facebook'],
  ['ig', 'instagram'],
  ['gh', 'github'],
  ['do', 'digitalocean'],
  ['hub', 'github'],
  ['atlassian', 'jira'],
  ['gitlab', 'gitlab'],
]);

// 32-bit FNV-1a over UTF-16 code units, read as signed; hue = |h| mod 360.
export function fnv1a(text: string): number {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619);
  }
  return h | 0;
}

export function avatarHue(urlHost: string | null, name: string): number {
  const seed = (urlHost || name || '').toLowerCase();
  return Math.abs(fnv1a(seed)) % 360;
}

// Walks the host's labels from the last to the first, skipping generic ones.
export function markKey(
  urlHost: string | null,
  marks: ReadonlyMap<string, unknown> = SERVICE_MARKS,
): string | null {
  if (!urlHost) return null;
  const labels = urlHost
    .toLowerCase()
    .split('.')
    .filter((l) => l !== '');
  for (let i = labels.length - 1; i >= 0; i--) {
    const label = labels[i];
    if (GENERIC_LABELS.has(label)) continue;
    const key = LABEL_ALIASES.get(label) ?? label;
    if (marks.has(key)) return key;
  }
  return null;
}

export function serviceMark(urlHost: string | null): ServiceMark | null {
  const key = markKey(urlHost);
  return key === null ? null : (SERVICE_MARKS.get(key) ?? null);
}

// The brand colour made readable on the dark surface: lightness at least
// 0.62, near-grey colours fully grey. Null for a colour that is not 6 hex digits.
export function lighterColor(hex: string): string | null {
  const m = /^#?([0-9a-fA-F]{6})$/.exec(hex);
  if (!m) return null;
  const v = parseInt(m[1], 16);
  const r = ((v >> 16) & 255) / 255;
  const g = ((v >> 8) & 255) / 255;
  const b = (v & 255) / 255;
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  let l = (max + min) / 2;
  const d = max - min;
  let s = d === 0 ? 0 : d / (1 - Math.abs(2 * l - 1));
  let h = 0;
  if (d !== 0) {
    if (max === r) h = ((g - b) / d) % 6;
    else if (max === g) h = (b - r) / d + 2;
    else h = (r - g) / d + 4;
    h *= 60;
    if (h < 0) h += 360;
  }
  if (l < 0.62) l = 0.62;
  if (s < 0.12) s = 0;
  return `hsl(${Math.round(h)}, ${Math.round(s * 100)}%, ${Math.round(l * 100)}%)`;
}

// First letter or number of the name, upper-cased; "•" when there is none.
export function avatarLetter(name: string): string {
  const m = /[\p{L}\p{N}]/u.exec(name);
  return m ? m[0].toUpperCase() : '•';
}
