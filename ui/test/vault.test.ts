import { describe, expect, it } from 'vitest';
import { avatarHue, avatarLetter, fnv1a, lighterColor, markKey } from '../src/vault/avatar';
import { SERVICE_MARKS } from '../src/vault/marks';
import { buildInput, validateEditor } from '../src/vault/ItemEditor';
import {
  fileKind,
  filterFiles,
  filterItems,
  folderDeleteText,
  folderNameTaken,
  groupCode,
  moveSelection,
  newItemFolder,
  nextCustomKey,
  selectionAfterSwitch,
  tagCounts,
  typeCounts,
  virtualWindow,
  visibleTags,
} from '../src/vault/model';
import type { FileRow, Folder, ItemSummary, View } from '../src/vault/model';
import { readProgress } from '../src/screens/VaultView';

function item(p: Partial<ItemSummary> & { name: string }): ItemSummary {
  return {
    id: p.name,
    itemType: 'login',
    folder: null,
    tags: [],
    favorite: false,
    createdAt: 0,
    updatedAt: 0,
    lastUsedAt: null,
    urlHost: null,
    userName: null,
    hasTotp: false,
    attachmentCount: 0,
    strengthBits: null,
    strengthLevel: null,
    ...p,
  };
}

function file(p: Partial<FileRow> & { name: string }): FileRow {
  return {
    id: p.name,
    mime: 'text/plain',
    size: 1,
    folder: null,
    tags: [],
    favorite: false,
    createdAt: 0,
    updatedAt: 0,
    attachedTo: null,
    sensitivity: 'none_detected',
    sensitivityNote: null,
    previewable: true,
    isEnv: false,
    ...p,
  };
}

const names = (list: { name: string }[]) => list.map((i) => i.name);

describe('avatar hue', () => {
  // Reference values of 32-bit FNV-1a read as a signed number.
  it.each([
    ['', -2128831035, 195],
    ['a', -468965076, 276],
    ['github.com', 1228281881, 41],
    ['example', -1947058527, 327],
  ])('%j hashes to %d, hue %d', (seed, hash, hue) => {
    expect(fnv1a(seed)).toBe(hash);
    expect(avatarHue(null, seed)).toBe(hue);
  });

  it('seeds with the host before the name, lower-cased', () => {
    expect(avatarHue('GitHub.com', 'Anything')).toBe(41);
    expect(avatarHue(null, 'EXAMPLE')).toBe(327);
    expect(avatarHue('', 'example')).toBe(327);
  });

  it('hashes UTF-16 code units, so an astral character counts twice', () => {
    const pair = '\u{1F600}';
    let h = 2166136261;
    for (const unit of [0xd83d, 0xde00]) h = Math.imul(h ^ unit, 16777619);
    expect(fnv1a(pair)).toBe(h | 0);
  });
});

describe('service mark walk', () => {
  it.each([
    ['login.mail.example.com', null],
    ['mail.google.com', 'google'],
    ['gh.io', 'github'],
    ['www.twitter.com', 'x'],
    ['drive.google.com', 'google'],
    ['accounts.googlemail.com', 'gmail'],
    ['hub.docker.com', 'docker'],
    ['id.atlassian.com', 'jira'],
    ['app.do.co', 'digitalocean'],
    ['..GitHub..COM.', 'github'],
    ['unknown-service.dev', null],
    [null, null],
  ])('%s gives %s', (host, key) => expect(markKey(host)).toBe(key));

  it('has all 180 keys', () => {
    expect(SERVICE_MARKS.size).toBe(180);
    for (const m of SERVICE_MARKS.values()) expect(m.hex).toMatch(/^#[0-9A-Fa-f]{6}$/);
  });

  it('shows the first letter or number of the name', () => {
    expect(avatarLetter('github')).toBe('G');
    expect(avatarLetter('  ·9lives')).toBe('9');
    expect(avatarLetter('ébène')).toBe('É');
    expect(avatarLetter('—')).toBe('•');
    expect(avatarLetter('')).toBe('•');
  });
});

describe('lighter brand colour', () => {
  it.each([
    ['#181717', 'hsl(0, 0%, 62%)'],
    ['FC6D26', 'hsl(20, 97%, 62%)'],
    ['#000000', 'hsl(0, 0%, 62%)'],
    ['#5865F2', 'hsl(235, 86%, 65%)'],
    ['#ffffff', 'hsl(0, 0%, 100%)'],
    ['#fff', null],
    ['#12345g', null],
    ['', null],
  ])('%s becomes %s', (hex, out) => expect(lighterColor(hex)).toBe(out));
});

describe('file kinds', () => {
  it.each([
    [{ isEnv: true, mime: 'text/plain', previewable: true }, 'Environment file'],
    [{ isEnv: false, mime: 'image/png', previewable: false }, 'Image'],
    [{ isEnv: false, mime: 'application/pdf', previewable: false }, 'PDF document'],
    [{ isEnv: false, mime: 'application/zip', previewable: false }, 'Archive'],
    [{ isEnv: false, mime: 'application/json', previewable: true }, 'Text file'],
    [{ isEnv: false, mime: 'application/octet-stream', previewable: false }, 'Binary file'],
  ])('%j is a %s', (f, kind) => expect(fileKind(f)).toBe(kind));
});

describe('filtering and search', () => {
  const items = [
    item({ name: 'Alpha', favorite: true, tags: ['GitHub'], folder: 'f1', lastUsedAt: 10 }),
    item({ name: 'Bravo', urlHost: 'gitlab.com', itemType: 'api_key', lastUsedAt: 30 }),
    item({ name: 'Charlie', tags: ['work', 'Work'], folder: 'f2', userName: 'Ann@Example.org' }),
    item({ name: 'Delta git', itemType: 'api_key', lastUsedAt: 20 }),
  ];
  it.each<[View, string, string[]]>([
    [{ kind: 'all' }, '', ['Alpha', 'Bravo', 'Charlie', 'Delta git']],
    [{ kind: 'all' }, '  GIT ', ['Alpha', 'Bravo', 'Delta git']],
    [{ kind: 'all' }, 'ann@example', ['Charlie']],
    [{ kind: 'favorites' }, '', ['Alpha']],
    [{ kind: 'recent' }, '', ['Bravo', 'Delta git', 'Alpha']],
    [{ kind: 'recent' }, 'a', ['Bravo', 'Delta git', 'Alpha']],
    [{ kind: 'folder', id: 'f2' }, '', ['Charlie']],
    [{ kind: 'tag', tag: 'work' }, '', ['Charlie']],
    [{ kind: 'tag', tag: 'wor' }, '', []],
    [{ kind: 'type', type: 'api_key' }, 'lab', ['Bravo']],
    [{ kind: 'settings' }, 'zzz', []],
  ])('%j searched for %j', (view, q, out) => expect(names(filterItems(items, view, q))).toEqual(out));

  it('does not reorder or change the list it was given', () => {
    const copy = [...items];
    filterItems(items, { kind: 'recent' }, '');
    expect(items).toEqual(copy);
  });

  const files = [
    file({ name: '.env', isEnv: true }),
    file({ name: 'photo.png', mime: 'image/png' }),
    file({ name: 'notes.txt', tags: ['Deploy'] }),
  ];
  it.each<[View, string, string[]]>([
    [{ kind: 'files' }, '', ['.env', 'photo.png', 'notes.txt']],
    [{ kind: 'env' }, '', ['.env']],
    [{ kind: 'files' }, 'IMAGE/', ['photo.png']],
    [{ kind: 'files' }, 'deploy', ['notes.txt']],
    [{ kind: 'env' }, 'photo', []],
  ])('files in %j searched for %j', (view, q, out) => expect(names(filterFiles(files, view, q))).toEqual(out));
});

describe('sidebar groups', () => {
  it('orders types by count, ties in order of first occurrence', () => {
    const list = [
      item({ name: 'a', itemType: 'wi_fi' }),
      item({ name: 'b', itemType: 'login' }),
      item({ name: 'c', itemType: 'login' }),
      item({ name: 'd', itemType: 'totp' }),
    ];
    expect(typeCounts(list)).toEqual([
      { type: 'login', count: 2 },
      { type: 'wi_fi', count: 1 },
      { type: 'totp', count: 1 },
    ]);
  });

  it('orders tags by count, then by text', () => {
    const list = [
      item({ name: 'a', tags: ['zeta', 'beta'] }),
      item({ name: 'b', tags: ['zeta', 'Alpha'] }),
      item({ name: 'c', tags: ['beta', 'zeta', 'alpha'] }),
    ];
    expect(tagCounts(list).map((t) => `${t.tag}:${t.count}`)).toEqual([
      'zeta:3',
      'beta:2',
      'alpha:1',
      'Alpha:1',
    ]);
  });

  const thirteen = Array.from({ length: 13 }, (_, i) => ({ tag: `t${String(i + 1).padStart(2, '0')}` }));
  it.each([
    [false, null, 12, 't12'],
    [false, 't13', 13, 't13'],
    [false, 't03', 12, 't12'],
    [true, null, 13, 't13'],
  ])('showAll %s with view %s shows %d tags ending in %s', (all, current, n, last) => {
    const shown = visibleTags(thirteen, all, current);
    expect(shown).toHaveLength(n);
    expect(shown[shown.length - 1].tag).toBe(last);
  });
});

describe('custom field keys', () => {
  it.each([
    [[], 'custom_1'],
    [[{ key: 'password' }], 'custom_1'],
    [[{ key: 'custom_1' }], 'custom_2'],
    // custom_1 removed from custom_1 and custom_2: never a second custom_2.
    [[{ key: 'custom_2' }], 'custom_3'],
    [[{ key: 'custom_3' }, { key: 'custom_2' }], 'custom_4'],
    [[{ key: 'custom_5' }], 'custom_2'],
  ])('after %j comes %s', (fields, key) => {
    const next = nextCustomKey(fields);
    expect(next.key).toBe(key);
    expect(next.label).toBe(key.replace('custom_', 'Custom '));
  });
});

describe('virtual list window', () => {
  it.each([
    // scrollTop, viewport, rows → first built, end
    [0, 520, 10_000, 0, 26],
    [52 * 100, 520, 10_000, 92, 118],
    [52 * 100 + 51, 521, 10_000, 92, 119],
    [52 * 9_990, 520, 10_000, 9_982, 10_000],
    [0, 520, 5, 0, 5],
    [0, 0, 0, 0, 0],
    [52 * 50, 520, 10, 10, 10],
  ])('scrolled %d in %d px over %d rows builds %d..%d', (top, h, n, start, end) => {
    expect(virtualWindow(top, h, n)).toEqual({ start, end });
  });
});

describe('one-time code grouping', () => {
  it.each([
    ['123456', '123 456'],
    ['12345678', '12345678'],
    ['12345', '12345'],
    ['', ''],
  ])('%s shows as %s', (code, shown) => expect(groupCode(code)).toBe(shown));
});

describe('keyboard selection', () => {
  const ids = ['a', 'b', 'c'];
  it.each<[string[], string | null, 1 | -1, string | null]>([
    [ids, null, -1, 'a'],
    [ids, null, 1, 'a'],
    [ids, 'gone', 1, 'a'],
    [ids, 'a', 1, 'b'],
    [ids, 'c', 1, 'c'],
    [ids, 'a', -1, 'a'],
    [[], 'a', 1, null],
  ])('%j from %s by %d selects %s', (list, cur, step, out) => expect(moveSelection(list, cur, step)).toBe(out));
});

describe('switching views', () => {
  const lists = {
    items: [
      item({ name: 'Mail', folder: 'w', favorite: true }),
      item({ name: 'Bank', tags: ['money'] }),
      item({ name: 'Key', itemType: 'ssh_key', folder: 'w' }),
    ],
    files: [file({ name: 'a.env', isEnv: true }), file({ name: 'photo.png' })],
  };
  it.each<[View, string | null, string | null, string | null, string | null]>([
    [{ kind: 'all' }, 'Bank', 'photo.png', 'Bank', null],
    [{ kind: 'folder', id: 'w' }, 'Mail', null, 'Mail', null],
    [{ kind: 'folder', id: 'w' }, 'Bank', null, null, null],
    [{ kind: 'folder', id: 'empty' }, 'Mail', null, null, null],
    [{ kind: 'favorites' }, 'Bank', null, null, null],
    [{ kind: 'tag', tag: 'money' }, 'Bank', null, 'Bank', null],
    [{ kind: 'type', type: 'ssh_key' }, 'Mail', null, null, null],
    [{ kind: 'files' }, 'Mail', 'photo.png', null, 'photo.png'],
    [{ kind: 'env' }, null, 'photo.png', null, null],
    [{ kind: 'env' }, null, 'a.env', null, 'a.env'],
    [{ kind: 'security' }, 'Mail', 'a.env', null, null],
    [{ kind: 'all' }, 'gone', null, null, null],
  ])('to %j keeps item %s and file %s as %s and %s', (view, item, file, keptItem, keptFile) => {
    expect(selectionAfterSwitch(view, lists, { item, file })).toEqual({ item: keptItem, file: keptFile });
  });

  it('puts a new item in the folder being looked at', () => {
    expect(newItemFolder({ kind: 'folder', id: 'w' })).toBe('w');
    for (const v of [{ kind: 'all' }, { kind: 'favorites' }, { kind: 'tag', tag: 'w' }] as View[]) {
      expect(newItemFolder(v)).toBeNull();
    }
  });
});

describe('folders', () => {
  const folders: Folder[] = [
    { id: '1', name: 'Work', parent: null, itemCount: 0 },
    { id: '2', name: 'Home', parent: null, itemCount: 0 },
  ];
  it.each([
    ['work ', null, true],
    ['WORK', '1', false],
    ['home', '1', true],
    ['Travel', null, false],
    ['   ', null, false],
  ])('%j (renaming %s) taken: %s', (name, renaming, taken) =>
    expect(folderNameTaken(name, folders, renaming)).toBe(taken),
  );

  it.each([
    [0, 'This folder is empty. Deleting it removes nothing else.'],
    [1, 'The 1 item in this folder is moved out of it, not deleted. It ends up under no folder, and its contents are untouched.'],
    [3, 'The 3 items in this folder are moved out of it, not deleted. They end up under no folder, and their contents are untouched.'],
  ])('deleting a folder of %d items says so', (n, text) => expect(folderDeleteText(n)).toBe(text));
});

describe('editor', () => {
  it.each([
    [{ name: '  ', totpText: '', hasPreview: false }, 'Give the item a name so you can find it again.'],
    [{ name: 'x', totpText: 'JBSWY3DP', hasPreview: false }, 'The authenticator secret is not valid. Fix it or clear the field.'],
    [{ name: 'x', totpText: '  ', hasPreview: false }, null],
    [{ name: 'x', totpText: 'JBSWY3DP', hasPreview: true }, null],
  ])('%j: %s', (p, out) => expect(validateEditor(p)).toBe(out));

  it('builds the input with trimmed name, split tags and untouched field values', () => {
    expect(
      buildInput({
        itemType: 'login',
        name: '  GitHub ',
        folder: null,
        tagText: ' work, ,dev ,',
        favorite: true,
        fields: [{ key: 'password', label: 'Password', kind: 'secret', value: ' pad ' }],
        notes: ' n ',
        totpText: '  ',
      }),
    ).toEqual({
      itemType: 'login',
      name: 'GitHub',
      folder: null,
      tags: ['work', 'dev'],
      favorite: true,
      fields: [{ key: 'password', label: 'Password', kind: 'secret', value: ' pad ' }],
      notes: ' n ',
      totp: null,
    });
  });
});

describe('add progress', () => {
  it.each([
    [{ name: 'big.bin', done: 5, total: 10 }, { name: 'big.bin', done: 5, total: 10 }],
    [{ done: 1, total: 2 }, { name: null, done: 1, total: 2 }],
    [{ done: 1, total: 0 }, null],
    [[1, 2], null],
    ['x', null],
    [null, null],
  ])('%j reads as %j', (payload, out) => expect(readProgress(payload)).toEqual(out));
});
