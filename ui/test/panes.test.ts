import { describe, expect, it } from 'vitest';
import {
  DEFAULT_PASSPHRASE,
  DEFAULT_PASSWORD,
  alsoUsedBy,
  backupSummary,
  breachHitsText,
  clampMinimum,
  findingDetail,
  findingsSummary,
  groupFindings,
  importedText,
  interruptedImportText,
  itemsShownText,
  limitSeparator,
  passphraseRequest,
  passwordRequest,
  previewHead,
  previewCounts,
  readBreachProgress,
  reminderText,
  scoreBand,
  seenTimes,
  updateLines,
} from '../src/panes/texts';
import type { Finding } from '../src/panes/texts';

describe('generator requests', () => {
  it('sends the defaults as they are', () => {
    expect(passwordRequest(DEFAULT_PASSWORD)).toEqual({
      length: 20,
      lowercase: true,
      uppercase: true,
      digits: true,
      symbols: true,
      exclude: '',
      avoidAmbiguous: false,
      minUppercase: 1,
      minDigits: 1,
      minSymbols: 1,
    });
    expect(passphraseRequest(DEFAULT_PASSPHRASE)).toEqual({
      words: 7,
      separator: '-',
      capitalize: false,
      includeNumber: false,
    });
  });

  it.each([
    ['uppercase', 'minUppercase'],
    ['digits', 'minDigits'],
    ['symbols', 'minSymbols'],
  ] as const)('a switched-off %s class asks for no minimum whatever its field shows', (cls, min) => {
    const r = passwordRequest({ ...DEFAULT_PASSWORD, [cls]: false, [min]: 3 });
    expect(r[cls]).toBe(false);
    expect(r[min]).toBe(0);
    const on = passwordRequest({ ...DEFAULT_PASSWORD, [min]: 3 });
    expect(on[min]).toBe(3);
  });

  it.each([
    ['3', 3],
    ['-3', 0],
    ['12', 8],
    ['2.7', 2],
    ['abc', 0],
    ['', 0],
  ])('minimum field %j holds %d', (text, n) => {
    expect(clampMinimum(text)).toBe(n);
  });

  it('cuts the separator at three characters, an emoji counting as one', () => {
    expect(limitSeparator('-_+=')).toBe('-_+');
    expect(limitSeparator('🙂🙂🙂🙂')).toBe('🙂🙂🙂');
    expect(limitSeparator('')).toBe('');
  });
});

describe('security centre texts', () => {
  it.each([
    [100, 'Strong'],
    [90, 'Strong'],
    [89, 'Good'],
    [70, 'Good'],
    [69, 'Needs attention'],
    [45, 'Needs attention'],
    [44, 'At risk'],
    [0, 'At risk'],
  ])('score %d is %s', (score, band) => {
    expect(scoreBand(score)).toBe(band);
  });

  it('counts findings and passwords with their plurals', () => {
    expect(findingsSummary(0, 4)).toBe('Nothing needs attention. Every password is unique, strong and recent.');
    expect(findingsSummary(1, 1)).toBe('1 finding across 1 password.');
    expect(findingsSummary(3, 2)).toBe('3 findings across 2 passwords.');
  });

  describe('findings grouped by item', () => {
    const f = (itemId: string, kind: string, sharedWith?: string[]): Finding => ({
      kind,
      severity: kind === 'reused' ? 'critical' : 'info',
      itemId,
      itemName: itemId.toUpperCase(),
      detail: `${kind} of ${itemId}`,
      sharedWith,
    });
    // The core lists by kind, so an item turns up once per finding.
    const report = [
      f('mail', 'reused', ['bank']),
      f('bank', 'reused', ['mail']),
      f('router', 'weak'),
      f('legacy', 'stale'),
      f('mail', 'missing_totp'),
      f('router', 'missing_totp'),
      f('shop', 'missing_totp'),
      f('bank', 'stale'),
    ];
    const shape = (rows: ReturnType<typeof groupFindings>) =>
      rows.map((r) => `${r.itemName}:${r.findings.map((x) => x.kind).join('+')}`);

    it.each([
      ['all', false, ['MAIL:reused+missing_totp', 'BANK:reused+stale', 'ROUTER:weak+missing_totp', 'LEGACY:stale', 'SHOP:missing_totp']],
      ['all', true, ['MAIL:reused', 'BANK:reused+stale', 'ROUTER:weak', 'LEGACY:stale']],
      ['stale', false, ['BANK:reused+stale', 'LEGACY:stale']],
      ['missing_totp', false, ['MAIL:reused+missing_totp', 'ROUTER:weak+missing_totp', 'SHOP:missing_totp']],
      ['missing_totp', true, []],
      ['weak', true, ['ROUTER:weak']],
    ] as const)('shows %s with No 2FA hidden %s as %j', (kind, hide, rows) => {
      expect(shape(groupFindings(report, kind, hide))).toEqual(rows);
    });

    it('keeps every finding, once, whatever the order of the report', () => {
      const rows = groupFindings([...report].reverse(), 'all', false);
      expect(rows.flatMap((r) => r.findings).length).toBe(report.length);
      expect(new Set(rows.map((r) => r.itemId)).size).toBe(rows.length);
      expect(groupFindings([], 'all', false)).toEqual([]);
    });

    it('says shared and counted items in words, never "item(s)"', () => {
      expect(findingDetail(f('a', 'reused', ['B']))).toBe('Shared with 1 other item. Also used by B.');
      expect(findingDetail(f('a', 'reused', ['B', 'C', 'D', 'E']))).toBe(
        'Shared with 4 other items. Also used by B, C, D and 1 more.',
      );
      expect(findingDetail(f('a', 'weak'))).toBe('weak of a');
      expect(itemsShownText(0)).toBe('No items to show.');
      expect(itemsShownText(1)).toBe('1 item needs attention.');
      expect(itemsShownText(4)).toBe('4 items need attention.');
    });
  });

  it.each([
    [undefined, ''],
    [[], ''],
    [['A'], ' Also used by A.'],
    [['A', 'B', 'C'], ' Also used by A, B, C.'],
    [['A', 'B', 'C', 'D'], ' Also used by A, B, C and 1 more.'],
    [['A', 'B', 'C', 'D', 'E', 'F'], ' Also used by A, B, C and 3 more.'],
  ])('shared with %j reads %j', (names, text) => {
    expect(alsoUsedBy(names)).toBe(text);
  });

  it('words breach hits by their number', () => {
    expect(breachHitsText(1)).toBe(
      '1 password appears in public breach data. Change it on the affected sites, then save the new one here.',
    );
    expect(breachHitsText(2)).toBe(
      '2 passwords appear in public breach data. Change them on the affected sites, then save the new one here.',
    );
    expect(seenTimes(3861493)).toBe('seen 3,861,493 times');
  });

  it('reads progress events and ignores malformed ones', () => {
    expect(readBreachProgress([2, 5])).toEqual({ checked: 2, total: 5 });
    for (const bad of [null, {}, [1], ['1', 2], 'x']) expect(readBreachProgress(bad)).toBeNull();
  });
});

describe('settings texts', () => {
  it('summarises a backup with singular nouns at 1', () => {
    const info = { createdAt: 0, sameVault: true, totalBytes: 2048 };
    expect(backupSummary({ ...info, itemCount: 1, fileCount: 1, objectCount: 1 })).toBe(
      '1 item, 1 file, 1 object, 2.0 KB',
    );
    expect(backupSummary({ ...info, itemCount: 0, fileCount: 2, objectCount: 12 })).toBe(
      '0 items, 2 files, 12 objects, 2.0 KB',
    );
  });

  it('words the backup reminder', () => {
    const at = Date.UTC(2026, 2, 4, 12);
    expect(reminderText({ lastBackupAt: at, due: false }, 'this PC')).toBe(
      'Last backup made on this PC: 4 March 2026.',
    );
    expect(reminderText({ lastBackupAt: at, due: true }, 'this PC')).toBe(
      'Last backup made on this PC: 4 March 2026. That is more than two weeks ago — make a fresh one.',
    );
    expect(reminderText({ lastBackupAt: null, due: false }, 'this device')).toBe(
      'No backup has been made on this device yet.',
    );
    expect(reminderText({ lastBackupAt: null, due: true }, 'this device')).toBe(
      'No backup has been made on this device yet. Make one now.',
    );
  });

  it('words the import preview and result', () => {
    const p = {
      format: 'Bitwarden',
      total: 12,
      withPasswords: 10,
      skipped: 0,
      rows: [],
      folders: 0,
      files: 0,
      oneTimeCodes: 0,
      historyEntries: 0,
      duplicates: 0,
      skippedReasons: [],
      notCarried: [],
    };
    expect(previewHead(p)).toBe('Recognised as Bitwarden. 12 entries, 10 with passwords');
    expect(previewHead({ ...p, skipped: 2 })).toBe('Recognised as Bitwarden. 12 entries, 10 with passwords, 2 skipped');
    expect(previewCounts(p)).toEqual([]);
    expect(
      previewCounts({
        ...p,
        folders: 1,
        oneTimeCodes: 2,
        historyEntries: 3,
        files: 1,
        duplicates: 1,
        skippedReasons: [{ reason: 'In the trash', count: 2 }],
        notCarried: [{ what: 'Icon', count: 4 }],
      }),
    ).toEqual([
      'Also: 1 folder, 2 one-time codes, 3 earlier passwords, 1 file.',
      '1 entry is already in the vault.',
      'Skipped: In the trash (2).',
      'Not carried over: Icon (4).',
    ]);
    expect(importedText({ imported: 5, failed: 0 })).toBe('Imported 5 items');
    expect(importedText({ imported: 5, failed: 2 })).toBe('Imported 5 items, 2 failed');
    expect(
      importedText({ imported: 5, failed: 0, duplicates: 3, folders: 2, files: 1, filesFailed: 1 }),
    ).toBe('Imported 5 items, 2 new folders, 1 file, 3 duplicates skipped, 1 files failed');
  });

  it('tells what an import the lock cut short had added, and how to add the rest', () => {
    const again = 'Importing the same file again adds the rest: the items already added are skipped as duplicates.';
    const base = { imported: 260, total: 20000, foldersCreated: 1, folders: [], otherFolders: 0, withoutFolder: 0 };
    const cases: [Parameters<typeof interruptedImportText>[0], string][] = [
      [
        { ...base, folders: [{ name: 'Imported', count: 260 }] },
        'The vault locked during an import: 260 of 20000 items were added to the folder “Imported”.',
      ],
      [{ ...base, foldersCreated: 0, withoutFolder: 260 }, 'The vault locked during an import: 260 of 20000 items were added, in no folder.'],
      [
        { ...base, imported: 1, total: 1, folders: [{ name: 'Mail', count: 1 }] },
        'The vault locked during an import: 1 of 1 item was added to the folder “Mail”.',
      ],
      [
        {
          ...base,
          foldersCreated: 9,
          folders: [
            { name: 'Work', count: 200 },
            { name: 'Home', count: 40 },
            { name: 'Mail', count: 10 },
          ],
          otherFolders: 4,
          withoutFolder: 3,
        },
        'The vault locked during an import: 260 of 20000 items were added: 200 to “Work”, 40 to “Home”, 10 to “Mail”, 7 to 4 other folders, 3 in no folder.',
      ],
      [
        { ...base, imported: 0, foldersCreated: 120 },
        'The vault locked during an import, before any item was added. 120 empty folders were made.',
      ],
    ];
    for (const [note, text] of cases) expect(interruptedImportText(note)).toEqual([text, again]);
  });

  it('words update results', () => {
    const base = { current: '0.1.2', latest: '0.1.2', newerAvailable: false, url: null, notes: null };
    expect(updateLines(base)).toEqual(['Version 0.1.2 is the current release.']);
    expect(updateLines({ ...base, latest: '0.2', newerAvailable: true, url: 'https://x.example/dl', notes: 'Fixes' })).toEqual([
      'Version 0.2 is available. You have 0.1.2.',
      'Fixes',
      'Download it from https://x.example/dl — check the signature the way you did the first time.',
    ]);
    expect(updateLines({ ...base, latest: '0.2', newerAvailable: true })).toEqual([
      'Version 0.2 is available. You have 0.1.2.',
    ]);
  });
});
