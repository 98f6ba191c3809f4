// What the vault window lists and how it filters, orders and labels it.
// Pure functions only; the screens stay thin over them.
import { compareNames } from '../format';

export type ItemType =
  | 'login'
  | 'api_key'
  | 'ssh_key'
  | 'secure_note'
  | 'credit_card'
  | 'identity'
  | 'wi_fi'
  | 'software_license'
  | 'recovery_codes'
  | 'totp'
  | 'custom_secret';

export type FieldKind = 'text' | 'secret' | 'url' | 'multiline';

// Fields kept secret by their template key whatever kind they are stored with,
// as the core treats them: an SSH key's private key (multi-line text).
const SECRET_BY_KEY: ReadonlyArray<readonly [ItemType, string]> = [['ssh_key', 'private_key']];

export function isSecretField(itemType: ItemType, key: string, kind: FieldKind): boolean {
  return kind === 'secret' || SECRET_BY_KEY.some(([t, k]) => t === itemType && k === key);
}
export type TypeIconName = 'padlock' | 'key' | 'shield' | 'card' | 'person';

// Picker order.
export const ITEM_TYPES: { type: ItemType; label: string; icon: TypeIconName }[] = [
  { type: 'login', label: 'Login', icon: 'padlock' },
  { type: 'api_key', label: 'API Key', icon: 'key' },
  { type: 'ssh_key', label: 'SSH Key', icon: 'key' },
  { type: 'secure_note', label: 'Secure Note', icon: 'shield' },
  { type: 'credit_card', label: 'Credit Card', icon: 'card' },
  { type: 'identity', label: 'Identity', icon: 'person' },
  { type: 'wi_fi', label: 'Wi-Fi', icon: 'padlock' },
  { type: 'software_license', label: 'Software License', icon: 'padlock' },
  { type: 'recovery_codes', label: 'Recovery Codes', icon: 'shield' },
  { type: 'totp', label: 'Authenticator', icon: 'padlock' },
  { type: 'custom_secret', label: 'Custom Secret', icon: 'padlock' },
];

export function typeLabel(t: string): string {
  return ITEM_TYPES.find((x) => x.type === t)?.label ?? t;
}

export function typeIcon(t: string): TypeIconName {
  return ITEM_TYPES.find((x) => x.type === t)?.icon ?? 'padlock';
}

// What the list row and the item pane both carry.
interface ItemBase {
  id: string;
  itemType: ItemType;
  name: string;
  folder: string | null;
  tags: string[];
  favorite: boolean;
  createdAt: number;
  updatedAt: number;
  hasTotp: boolean;
  attachmentCount: number;
  strengthBits: number | null;
  strengthLevel: string | null;
}

export interface ItemSummary extends ItemBase {
  lastUsedAt: number | null;
  urlHost: string | null;
  userName: string | null;
}

export interface ViewField {
  key: string;
  label: string;
  kind: FieldKind;
  value: string | null;
  hasValue: boolean;
}

export interface ItemView extends ItemBase {
  fields: ViewField[];
  hasNotes: boolean;
  history: number[];
}

export interface FieldInput {
  key: string;
  label: string;
  kind: FieldKind;
  value: string;
}

export interface EditableItem {
  id: string;
  itemType: ItemType;
  name: string;
  folder: string | null;
  tags: string[];
  favorite: boolean;
  fields: FieldInput[];
  notes: string;
  totp: string | null;
}

export interface ItemInput {
  itemType: ItemType;
  name: string;
  folder: string | null;
  tags: string[];
  favorite: boolean;
  fields: FieldInput[];
  notes: string;
  totp: string | null;
}

export interface Folder {
  id: string;
  name: string;
  parent: string | null;
  itemCount: number;
}

export interface FileRow {
  id: string;
  name: string;
  mime: string;
  size: number;
  folder: string | null;
  tags: string[];
  favorite: boolean;
  createdAt: number;
  updatedAt: number;
  attachedTo: string | null;
  sensitivity: string;
  sensitivityNote: string | null;
  previewable: boolean;
  isEnv: boolean;
}

export interface EnvKey {
  key: string;
  hasValue: boolean;
  length: number;
}

export interface FilePreview {
  kind: 'text' | 'binary' | 'env';
  text: string | null;
  envKeys: EnvKey[];
  truncated: boolean;
}

export interface TotpCode {
  code: string;
  secondsRemaining: number;
  period: number;
  digits: number;
}

export interface TotpPreview extends TotpCode {
  issuer: string | null;
  account: string | null;
  algorithm: string;
}

export type View =
  | { kind: 'all' | 'favorites' | 'recent' | 'security' | 'generator' | 'settings' | 'files' | 'env' }
  | { kind: 'folder'; id: string }
  | { kind: 'tag'; tag: string }
  | { kind: 'type'; type: ItemType };

export const ALL: View = { kind: 'all' };

export function sameView(a: View, b: View): boolean {
  if (a.kind !== b.kind) return false;
  if (a.kind === 'folder' && b.kind === 'folder') return a.id === b.id;
  if (a.kind === 'tag' && b.kind === 'tag') return a.tag === b.tag;
  if (a.kind === 'type' && b.kind === 'type') return a.type === b.type;
  return true;
}

export function isFileView(v: View): boolean {
  return v.kind === 'files' || v.kind === 'env';
}

export function hasListColumn(v: View): boolean {
  return v.kind !== 'security' && v.kind !== 'generator' && v.kind !== 'settings';
}

export function viewTitle(v: View, folders: Folder[]): string {
  switch (v.kind) {
    case 'all':
      return 'All Items';
    case 'favorites':
      return 'Favorites';
    case 'recent':
      return 'Recent';
    case 'files':
      return 'All Files';
    case 'env':
      return 'Environment Files';
    case 'folder':
      return folders.find((f) => f.id === v.id)?.name ?? 'Folder';
    case 'tag':
      return v.tag;
    case 'type':
      return typeLabel(v.type);
    case 'security':
      return 'Security Center';
    case 'generator':
      return 'Generator';
    case 'settings':
      return 'Settings';
  }
}

export function searchQuery(text: string): string {
  return text.trim().toLowerCase();
}

export function itemMatches(item: ItemSummary, q: string): boolean {
  if (q === '') return true;
  if (item.name.toLowerCase().includes(q)) return true;
  if (item.urlHost !== null && item.urlHost.toLowerCase().includes(q)) return true;
  if (item.userName !== null && item.userName.toLowerCase().includes(q)) return true;
  return item.tags.some((t) => t.toLowerCase().includes(q));
}

export function filterItems(items: ItemSummary[], view: View, search: string): ItemSummary[] {
  let out: ItemSummary[];
  switch (view.kind) {
    case 'favorites':
      out = items.filter((i) => i.favorite);
      break;
    case 'recent':
      out = items
        .filter((i) => i.lastUsedAt !== null)
        .sort((a, b) => (b.lastUsedAt ?? 0) - (a.lastUsedAt ?? 0));
      break;
    case 'folder':
      out = items.filter((i) => i.folder === view.id);
      break;
    case 'tag':
      out = items.filter((i) => i.tags.includes(view.tag));
      break;
    case 'type':
      out = items.filter((i) => i.itemType === view.type);
      break;
    default:
      out = items;
  }
  const q = searchQuery(search);
  return q === '' ? out : out.filter((i) => itemMatches(i, q));
}

export function filterFiles(files: FileRow[], view: View, search: string): FileRow[] {
  const out = view.kind === 'env' ? files.filter((f) => f.isEnv) : files;
  const q = searchQuery(search);
  if (q === '') return out;
  return out.filter(
    (f) =>
      f.name.toLowerCase().includes(q) ||
      f.mime.toLowerCase().includes(q) ||
      f.tags.some((t) => t.toLowerCase().includes(q)),
  );
}

// Types present, most items first; ties keep the order of first occurrence.
export function typeCounts(items: ItemSummary[]): { type: ItemType; count: number }[] {
  const counts = new Map<ItemType, number>();
  for (const i of items) counts.set(i.itemType, (counts.get(i.itemType) ?? 0) + 1);
  return [...counts].map(([type, count]) => ({ type, count })).sort((a, b) => b.count - a.count);
}

// Types present, in picker order.
export function typesInPickerOrder(items: ItemSummary[]): { type: ItemType; count: number }[] {
  const counts = new Map<string, number>();
  for (const i of items) counts.set(i.itemType, (counts.get(i.itemType) ?? 0) + 1);
  return ITEM_TYPES.filter((t) => counts.has(t.type)).map((t) => ({
    type: t.type,
    count: counts.get(t.type) ?? 0,
  }));
}

// Tags by how often they occur, then in name order.
export function tagCounts(items: ItemSummary[]): { tag: string; count: number }[] {
  const counts = new Map<string, number>();
  for (const i of items) for (const t of i.tags) counts.set(t, (counts.get(t) ?? 0) + 1);
  return [...counts]
    .map(([tag, count]) => ({ tag, count }))
    .sort((a, b) => b.count - a.count || compareNames(a.tag, b.tag));
}

export const TAGS_SHOWN = 12;

// The first twelve, plus the current view's tag when it lies beyond them.
export function visibleTags<T extends { tag: string }>(
  tags: T[],
  showAll: boolean,
  current: string | null,
): T[] {
  if (showAll || tags.length <= TAGS_SHOWN) return tags;
  const first = tags.slice(0, TAGS_SHOWN);
  if (current !== null && !first.some((t) => t.tag === current)) {
    const extra = tags.find((t) => t.tag === current);
    if (extra) first.push(extra);
  }
  return first;
}

// Key of a new custom field: one more than the custom fields there are,
// raised past keys already taken.
export function nextCustomKey(fields: { key: string }[]): { key: string; label: string } {
  let n = fields.filter((f) => f.key.startsWith('custom_')).length + 1;
  while (fields.some((f) => f.key === `custom_${n}`)) n++;
  return { key: `custom_${n}`, label: `Custom ${n}` };
}

export function splitTags(text: string): string[] {
  return text
    .split(',')
    .map((t) => t.trim())
    .filter((t) => t !== '');
}

export const ROW_HEIGHT = 52;

// Rows to build: eight above the viewport and sixteen rows beyond it.
export function virtualWindow(
  scrollTop: number,
  viewportHeight: number,
  count: number,
): { start: number; end: number } {
  const start = Math.min(count, Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - 8));
  const built = Math.ceil(viewportHeight / ROW_HEIGHT) + 16;
  return { start, end: Math.min(count, start + built) };
}

// Six-character codes as "123 456"; any other length unchanged.
export function groupCode(code: string): string {
  return code.length === 6 ? `${code.slice(0, 3)} ${code.slice(3)}` : code;
}

export function fileKind(f: Pick<FileRow, 'isEnv' | 'mime' | 'previewable'>): string {
  if (f.isEnv) return 'Environment file';
  if (f.mime.startsWith('image/')) return 'Image';
  if (f.mime === 'application/pdf') return 'PDF document';
  if (f.mime === 'application/zip') return 'Archive';
  if (f.previewable) return 'Text file';
  return 'Binary file';
}

export function folderDeleteText(count: number): string {
  if (count === 0) return 'This folder is empty. Deleting it removes nothing else.';
  if (count === 1) {
    return 'The 1 item in this folder is moved out of it, not deleted. It ends up under no folder, and its contents are untouched.';
  }
  return `The ${count} items in this folder are moved out of it, not deleted. They end up under no folder, and their contents are untouched.`;
}

// Folder names compare trimmed and lower-cased; a rename may keep its own name.
export function folderNameTaken(name: string, folders: Folder[], renaming: string | null): boolean {
  const n = name.trim().toLowerCase();
  if (n === '') return false;
  return folders.some((f) => f.id !== renaming && f.name.toLowerCase() === n);
}

// Moves the selection through the visible list: the first row when the
// selection is not in it, else the next or previous row, clamped.
export function moveSelection(
  ids: string[],
  current: string | null,
  step: 1 | -1,
): string | null {
  if (ids.length === 0) return null;
  const at = current === null ? -1 : ids.indexOf(current);
  if (at < 0) return ids[0];
  return ids[Math.min(ids.length - 1, Math.max(0, at + step))];
}

export interface Selection {
  item: string | null;
  file: string | null;
}

// Switching views keeps a selection only where the new view lists it, so the
// detail column never shows a row the list does not have. A view without an
// item (or file) list keeps no item (or file).
export function selectionAfterSwitch(
  view: View,
  lists: { items: ItemSummary[]; files: FileRow[] },
  current: Selection,
): Selection {
  const listed = (id: string | null, rows: { id: string }[]) =>
    id !== null && rows.some((r) => r.id === id) ? id : null;
  const items = hasListColumn(view) && !isFileView(view) ? filterItems(lists.items, view, '') : [];
  const files = isFileView(view) ? filterFiles(lists.files, view, '') : [];
  return { item: listed(current.item, items), file: listed(current.file, files) };
}

// The folder a new item starts in: the one being looked at, if any.
export function newItemFolder(view: View): string | null {
  return view.kind === 'folder' ? view.id : null;
}

export const EMPTY_FOLDER_TITLE = 'This folder is empty';
export const EMPTY_FOLDER_TEXT = 'To move an item here, edit it and choose this folder.';

export function issueBadge(n: number): string {
  return n > 99 ? '99+' : String(n);
}
