// Window keyboard shortcuts: which action a key press means where focus is.
export type ShortcutAction =
  | 'copyUser'
  | 'copyPassword'
  | 'copyCode'
  | 'openWebsite'
  | 'edit'
  | 'save'
  | 'cancel'
  | 'focusSearch'
  | 'help';

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

export interface KeyContext {
  // Focus is in a text field (input, textarea, select, editable).
  inField: boolean;
  // The page has a text selection: Ctrl+C then copies it as usual.
  textSelected: boolean;
  editorOpen: boolean;
  itemShown: boolean;
}

const ITEM_KEYS: Record<string, ShortcutAction> = {
  b: 'copyUser',
  c: 'copyPassword',
  t: 'copyCode',
  u: 'openWebsite',
  e: 'edit',
};

export function shortcutFor(k: KeyPress, ctx: KeyContext): ShortcutAction | null {
  const mod = (k.ctrlKey || k.metaKey) && !k.altKey;
  const key = k.key.toLowerCase();
  if (ctx.editorOpen) {
    if (mod && !k.shiftKey && key === 's') return 'save';
    if (k.key === 'Escape' && !mod) return 'cancel';
    return null;
  }
  if (mod && !k.shiftKey && ctx.itemShown && !ctx.textSelected && !ctx.inField) {
    return ITEM_KEYS[key] ?? null;
  }
  if (mod || k.altKey || ctx.inField) return null;
  if (k.key === '/') return 'focusSearch';
  if (k.key === '?') return 'help';
  return null;
}

// Listed in the shortcuts sheet, in this order.
export const SHORTCUT_LIST: { keys: string; action: string }[] = [
  { keys: '/', action: 'Search' },
  { keys: 'Ctrl+K', action: 'Search' },
  { keys: '↑ ↓', action: 'Previous or next item' },
  { keys: 'Ctrl+N', action: 'New item' },
  { keys: 'Ctrl+B', action: 'Copy user name' },
  { keys: 'Ctrl+C', action: 'Copy password' },
  { keys: 'Ctrl+T', action: 'Copy one-time code' },
  { keys: 'Ctrl+U', action: 'Open website' },
  { keys: 'Ctrl+E', action: 'Edit item' },
  { keys: 'Ctrl+S', action: 'Save (editor)' },
  { keys: 'Escape', action: 'Cancel editing, clear search or close' },
  { keys: 'Ctrl+L', action: 'Lock' },
  { keys: '?', action: 'Shortcuts' },
];
