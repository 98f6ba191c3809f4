// The wide vault's keyboard: one handler for the whole window, reading the
// latest state through a ref so it is added once.
import { useEffect, useRef } from 'react';
import type { RefObject } from 'react';
import { invoke } from '../../bridge';
import type { Result } from '../../bridge';
import { useToast } from '../../components/Toasts';
import { toastFailure } from '../../hooks';
import { moveSelection } from '../../vault/model';
import type { FileRow, ItemSummary, ItemView } from '../../vault/model';
import { shortcutFor } from '../../vault/shortcuts';

export type Editor = { kind: 'closed' } | { kind: 'new'; folder: string | null } | { kind: 'edit'; id: string };

function isField(el: Element | null): boolean {
  if (!el) return false;
  const tag = el.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || (el as HTMLElement).isContentEditable;
}

type Toast = ReturnType<typeof useToast>;

// Copies go through the same commands as the copy buttons, so the core's
// toast and clipboard clearing follow as usual. A missing target says so.
function runItemShortcut(
  action: string,
  item: ItemView | null,
  toast: Toast,
  setEditor: (e: Editor) => void,
): boolean {
  if (item === null) return false;
  const has = (key: string) => item.fields.some((f) => f.key === key && f.hasValue);
  const report = (r: Result<unknown>) => {
    if (!r.ok) toastFailure(toast, r.error);
  };
  const copyField = (key: string, missing: string) => {
    if (!has(key)) toast('info', missing);
    else void invoke('item_copy_field', { id: item.id, fieldKey: key }).then(report);
  };
  switch (action) {
    case 'copyUser':
      copyField('username', 'This item has no user name.');
      return true;
    case 'copyPassword':
      copyField('password', 'This item has no password.');
      return true;
    case 'copyCode':
      if (!item.hasTotp) toast('info', 'This item has no one-time code.');
      else void invoke('totp_copy', { id: item.id }).then(report);
      return true;
    case 'openWebsite': {
      const site = item.fields.find((f) => f.kind === 'url' && f.hasValue);
      if (!site) toast('info', 'This item has no website.');
      else void invoke('open_url', { id: item.id, fieldKey: site.key }).then(report);
      return true;
    }
    case 'edit':
      setEditor({ kind: 'edit', id: item.id });
      return true;
    default:
      return false;
  }
}

export interface KeyState {
  fileView: boolean;
  listShown: boolean;
  visibleItems: ItemSummary[];
  visibleFiles: FileRow[];
  selectedItem: string | null;
  selectedFile: string | null;
  search: string;
  lock: () => Promise<void>;
  shownItem: ItemView | null;
  editorOpen: boolean;
  toast: Toast;
  // Both leave an open editor only after asking, when it holds changes.
  newItem: () => void;
  showItem: (id: string) => void;
}

export interface KeyActions {
  setEditor: (e: Editor) => void;
  setSearch: (s: string) => void;
  setSelectedFile: (id: string) => void;
  openSheet: () => void;
}

export function useWindowKeys(
  now: KeyState,
  { setEditor, setSearch, setSelectedFile, openSheet }: KeyActions,
  searchBox: RefObject<HTMLInputElement | null>,
): void {
  const keyState = useRef(now);
  keyState.current = now;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const s = keyState.current;
      const key = e.key.toLowerCase();
      const mod = (e.ctrlKey || e.metaKey) && !e.altKey;
      const active = document.activeElement;
      const inSearch = active === searchBox.current;
      // A dialog owns the keyboard while it is open.
      if (active instanceof Element && active.closest('[role="dialog"]')) return;
      const action = shortcutFor(e, {
        inField: isField(active),
        textSelected: (window.getSelection()?.toString() ?? '') !== '',
        editorOpen: s.editorOpen,
        itemShown: s.shownItem !== null,
      });
      if (action !== null && runItemShortcut(action, s.shownItem, s.toast, setEditor)) {
        e.preventDefault();
        return;
      }
      // The editor handles its own save and cancel.
      if (action === 'save' || action === 'cancel') return;
      if (action === 'help') {
        e.preventDefault();
        openSheet();
      } else if (mod && key === 'l') {
        e.preventDefault();
        void s.lock();
      } else if (mod && key === 'n') {
        e.preventDefault();
        s.newItem();
      } else if (mod && (key === 'k' || key === 'f')) {
        e.preventDefault();
        searchBox.current?.focus();
        searchBox.current?.select();
      } else if (e.key === '/' && !mod && !isField(active)) {
        e.preventDefault();
        searchBox.current?.focus();
      } else if (e.key === 'Escape' && s.search !== '') {
        // A dialog handles its own Escape and stops it there.
        e.preventDefault();
        setSearch('');
      } else if (e.key === 'Escape' && inSearch) {
        e.preventDefault();
        searchBox.current?.blur();
      } else if (
        // Without a list the arrows scroll the tool pane as usual.
        s.listShown &&
        (e.key === 'ArrowDown' || e.key === 'ArrowUp') &&
        (!isField(active) || inSearch)
      ) {
        const step = e.key === 'ArrowDown' ? 1 : -1;
        if (s.fileView) {
          const next = moveSelection(s.visibleFiles.map((f) => f.id), s.selectedFile, step);
          if (next === null) return;
          e.preventDefault();
          setSelectedFile(next);
        } else {
          const next = moveSelection(s.visibleItems.map((i) => i.id), s.selectedItem, step);
          if (next === null) return;
          e.preventDefault();
          s.showItem(next);
        }
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [setEditor, setSearch, setSelectedFile, openSheet, searchBox]);
}
