import { describe, expect, it } from 'vitest';
import { shortcutFor } from '../src/vault/shortcuts';
import type { KeyContext } from '../src/vault/shortcuts';

const press = (key: string, mods: { ctrl?: boolean; alt?: boolean; shift?: boolean; meta?: boolean } = {}) => ({
  key,
  ctrlKey: mods.ctrl ?? false,
  metaKey: mods.meta ?? false,
  altKey: mods.alt ?? false,
  shiftKey: mods.shift ?? false,
});
const item: KeyContext = { inField: false, textSelected: false, editorOpen: false, itemShown: true };

describe('shortcutFor', () => {
  it.each([
    ['Ctrl+B copies the user name', press('b', { ctrl: true }), item, 'copyUser'],
    ['Ctrl+C copies the password', press('c', { ctrl: true }), item, 'copyPassword'],
    ['Ctrl+T copies the code', press('t', { ctrl: true }), item, 'copyCode'],
    ['Ctrl+U opens the website', press('u', { ctrl: true }), item, 'openWebsite'],
    ['Ctrl+E edits', press('e', { ctrl: true }), item, 'edit'],
    ['Caps Lock does not matter', press('C', { ctrl: true }), item, 'copyPassword'],
    ['Ctrl+C with a text selection copies the text', press('c', { ctrl: true }), { ...item, textSelected: true }, null],
    ['Ctrl+C in a field is the field’s', press('c', { ctrl: true }), { ...item, inField: true }, null],
    ['no item shown', press('c', { ctrl: true }), { ...item, itemShown: false }, null],
    ['Ctrl+Shift+C is not a shortcut', press('c', { ctrl: true, shift: true }), item, null],
    ['Ctrl+Alt+C is not a shortcut', press('c', { ctrl: true, alt: true }), item, null],
    ['/ outside a field focuses search', press('/'), item, 'focusSearch'],
    ['/ in a field types a slash', press('/'), { ...item, inField: true }, null],
    ['? opens the sheet', press('?', { shift: true }), { ...item, itemShown: false }, 'help'],
    ['? in a field types a question mark', press('?', { shift: true }), { ...item, inField: true }, null],
    ['editor: Ctrl+S saves, even in a field', press('s', { ctrl: true }), { ...item, editorOpen: true, inField: true }, 'save'],
    ['editor: Escape cancels', press('Escape'), { ...item, editorOpen: true, inField: true }, 'cancel'],
    ['editor: item copies are off', press('c', { ctrl: true }), { ...item, editorOpen: true }, null],
    ['editor: ? is not the sheet', press('?', { shift: true }), { ...item, editorOpen: true }, null],
    ['Ctrl+S outside the editor does nothing', press('s', { ctrl: true }), item, null],
  ])('%s', (_name, k, ctx, want) => {
    expect(shortcutFor(k, ctx)).toBe(want);
  });
});
