import { describe, expect, it, vi } from 'vitest';
import {
  canChangePassword,
  canCreateVault,
  compactNumber,
  compareNames,
  countText,
  formatDate,
  formatSize,
  sortByName,
  createBlocker,
  hasSystemTitleBar,
  showMismatch,
  comparisonText,
  deviceWord,
  lockReasonLine,
  masterPasswordBlocker,
  recoverySheetText,
  relativeTimeFromSeconds,
  unlockTimeText,
} from '../src/format';

describe('compact notation', () => {
  it.each([
    [256, '260'],
    [1024, '1K'],
    [2 ** 20, '1M'],
    [2 ** 30, '1.1B'],
  ])('%d reads %s', (n, text) => expect(compactNumber(n)).toBe(text));
});

describe('comparison with the suggestion', () => {
  it.each([
    ['gap 7', 70, 77, false, 'Close to the suggested passphrase.'],
    [
      'gap 8',
      69,
      77,
      false,
      'The suggested passphrase is about 260× harder to guess than this (77 bits against 69).',
    ],
    [
      'gap 10',
      67,
      77,
      false,
      'The suggested passphrase is about 1K× harder to guess than this (77 bits against 67).',
    ],
    ['gap 59', 18, 77, false, 'The suggested passphrase is about 580,000T× harder to guess than this (77 bits against 18).'],
    ['gap 60', 17, 77, false, 'The suggested passphrase is astronomically harder to guess than this.'],
    ['stronger', 90, 77, false, 'As strong as the suggested passphrase.'],
    ['equal', 77, 77, false, 'As strong as the suggested passphrase.'],
    ['suggestion used', 10, 77, true, 'As strong as the suggested passphrase.'],
  ])('%s', (_name, mine, suggested, used, text) => {
    expect(comparisonText(mine, suggested, used)).toBe(text);
  });

  it('shows nothing without both estimates or with a zero suggestion', () => {
    expect(comparisonText(null, 77, false)).toBeNull();
    expect(comparisonText(40, null, false)).toBeNull();
    expect(comparisonText(40, 0, false)).toBeNull();
  });
});

describe('relative time', () => {
  it.each([
    [null, ''],
    [-5, 'just now'],
    [0, 'just now'],
    [59, 'just now'],
    [60, '1m ago'],
    [3599, '59m ago'],
    [3600, '1h ago'],
    [86399, '23h ago'],
    [86400, '1d ago'],
    [30 * 86400 - 1, '29d ago'],
    [30 * 86400, '1mo ago'],
    [360 * 86400 - 1, '11mo ago'],
    [360 * 86400, '1y ago'],
    [725 * 86400, '2y ago'],
  ])('%s seconds reads "%s"', (secs, text) => expect(relativeTimeFromSeconds(secs)).toBe(text));
});

describe('device word', () => {
  const mac = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15';
  it.each([
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)', 0, 'iPhone'],
    ['Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)', 0, 'iPad'],
    [mac, 5, 'iPad'],
    [mac, 0, 'Mac'],
    [mac, 1, 'Mac'],
    ['Something Mac OS X', 0, 'Mac'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 0, 'PC'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 0, 'device'],
    ['', 0, 'device'],
    [undefined, 0, 'device'],
  ])('%s with %d touch points is %s', (ua, touch, word) => {
    expect(deviceWord(ua, touch)).toBe(word);
  });
});

describe('recovery sheet text', () => {
  it('has exactly 21 lines, a blank password line and the path', () => {
    const text = recoverySheetText('/home/ann/.local/share/com.tidewell.wrenfold/vaults/default', 'this device');
    expect(text.endsWith('\n')).toBe(true);
    const lines = text.split('\n');
    // 21 lines each ended by a line feed leave one empty piece after the last.
    expect(lines.length).toBe(22);
    expect(lines[21]).toBe('');
    expect(lines[0]).toBe('Wrenfold — recovery sheet');
    expect(lines[5]).toBe('MASTER PASSWORD (write by hand)');
    expect(lines[7]).toBe('  ' + '_'.repeat(62));
    expect(lines[13]).toBe('  /home/ann/.local/share/com.tidewell.wrenfold/vaults/default');
    expect(lines[18]).toBe('  above, and unlock with the passphrase. Settings > Backup makes an encrypted');
    expect(lines[20]).toBe('');
    // Nine empty lines, plus the piece after the final line feed.
    expect(lines.filter((l) => l === '').length).toBe(10);
  });

  it('names the folder when the path is unknown', () => {
    const lines = recoverySheetText(null, 'this device').split('\n');
    expect(lines[13]).toBe("  (this device's data folder)");
  });
});

describe('unlock time on the lock screen', () => {
  it.each([
    [undefined, 'about a second'],
    [-5, 'about a second'],
    [20, 'about 0.1 seconds'],
    [760, 'about 0.8 seconds'],
    [1000, 'about 1 second'],
    [1049, 'about 1 second'],
    [2460, 'about 2.5 seconds'],
    [12400, 'about 12 seconds'],
  ])('%s ms reads %s', (ms, text) => {
    expect(unlockTimeText(ms)).toBe(text);
  });
});

describe('lock reason line', () => {
  it.each([
    [null, 'Your vault is locked.'],
    ['manual', 'Your vault is locked.'],
    ['inactivity', 'Locked after a period of inactivity.'],
    ['sleep', 'Locked because this device went to sleep.'],
    ['appHidden', 'Locked when Wrenfold lost focus.'],
    ['somethingNew', 'Your vault is locked.'],
  ])('%s', (reason, line) => expect(lockReasonLine(reason, 'this device')).toBe(line));
});

describe('create button rules', () => {
  const base = { confirm: '', acknowledged: true, creating: false };
  it.each([
    ['11 characters at 80 bits', 'abcdefghijk', 80, false],
    ['12 characters at 59 bits', 'abcdefghijkl', 59, false],
    ['12 characters at 60 bits', 'abcdefghijkl', 60, true],
    ['estimate not known yet', 'abcdefghijkl', null, false],
  ])('%s', (_n, password, bits, ok) => {
    expect(canCreateVault({ ...base, password, confirm: password, bits })).toBe(ok);
  });

  it('needs a matching confirmation, the acknowledgement and no running creation', () => {
    const good = { password: 'abcdefghijkl', confirm: 'abcdefghijkl', bits: 80, acknowledged: true, creating: false };
    expect(canCreateVault(good)).toBe(true);
    expect(canCreateVault({ ...good, confirm: 'abcdefghijkm' })).toBe(false);
    expect(canCreateVault({ ...good, acknowledged: false })).toBe(false);
    expect(canCreateVault({ ...good, creating: true })).toBe(false);
  });
});

describe('why "Create vault" is disabled', () => {
  const good = {
    password: 'abcdefghijkl',
    confirm: 'abcdefghijkl',
    bits: 80 as number | null,
    acknowledged: true,
    creating: false,
    mismatchShown: false,
  };
  it.each([
    ['nothing typed', { password: '', confirm: '', bits: null }, 'The master password needs at least 12 characters.'],
    ['11 characters rated good', { password: 'abcdefghijk', confirm: 'abcdefghijk' }, 'The master password needs at least 12 characters.'],
    ['12 astral characters count as 12', { password: '🗝'.repeat(12), confirm: '🗝'.repeat(12) }, null],
    ['estimate pending', { bits: null }, 'Checking how strong the master password is…'],
    ['59 bits', { bits: 59 }, 'The master password is too weak. Aim for 60 bits or more.'],
    ['confirmation still being typed', { confirm: 'abc' }, 'Type your master password again to confirm it.'],
    ['confirmation shown as different', { confirm: 'abc', mismatchShown: true }, 'The two entries do not match.'],
    ['box not ticked', { acknowledged: false }, 'Tick the box above to confirm that this password cannot be recovered.'],
    ['while creating', { acknowledged: false, creating: true }, null],
    ['all met', {}, null],
  ])('%s', (_n, change, text) => {
    const p = { ...good, ...change };
    expect(createBlocker(p)).toBe(text);
    // A reason is given exactly when the button is disabled (creation aside).
    if (!p.creating) expect(createBlocker(p) === null).toBe(canCreateVault(p));
  });
});

describe('changing the master password in settings', () => {
  const good = {
    current: 'old master password',
    next: 'Quartz7-lantern-Orbit9',
    confirm: 'Quartz7-lantern-Orbit9',
    bits: 80 as number | null,
    busy: false,
  };
  // The form keeps "Change it" disabled and says why, in creation's words.
  it.each([
    ['twelve of one letter', 'aaaaaaaaaaaa', 15, 'The master password is too weak. Aim for 60 bits or more.'],
    ['a disguised word and a year', 'P@ssw0rd2024', 12, 'The master password is too weak. Aim for 60 bits or more.'],
    ['just under the rule', 'Xq7#vB2!mK9$', 59, 'The master password is too weak. Aim for 60 bits or more.'],
    ['strong but short', 'Xq7#vB2!mK9', 72, 'The master password needs at least 12 characters.'],
    ['estimate pending', 'Xq7#vB2!mK9$zT4', null, 'Checking how strong the master password is…'],
  ])('refuses %s', (_n, next, bits, text) => {
    const p = { ...good, next, confirm: next, bits };
    expect(canChangePassword(p)).toBe(false);
    expect(masterPasswordBlocker(next, bits)).toBe(text);
  });

  it('allows a strong, confirmed password with the current one typed', () => {
    expect(canChangePassword(good)).toBe(true);
    expect(masterPasswordBlocker(good.next, 60)).toBeNull();
    expect(canChangePassword({ ...good, current: '' })).toBe(false);
    expect(canChangePassword({ ...good, confirm: good.next + 'x' })).toBe(false);
    expect(canChangePassword({ ...good, busy: true })).toBe(false);
  });
});

describe('when the mismatch shows', () => {
  it.each([
    ['first character typed', 'correct horse', 'c', false, false],
    ['shorter but the field was left', 'correct horse', 'c', true, true],
    ['as long as the password', 'correct horse', 'correct hors!', false, true],
    ['longer', 'abc', 'abcd', false, true],
    ['matching', 'abc', 'abc', true, false],
    ['empty', 'abc', '', true, false],
  ])('%s', (_n, password, confirm, left, shown) => {
    expect(showMismatch(password, confirm, left)).toBe(shown);
  });
});

describe('title bar', () => {
  it.each([
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)', true],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', true],
    [undefined, true],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15', false],
  ])('%s has one of its own: %s', (ua, own) => expect(hasSystemTitleBar(ua)).toBe(own));
});

describe('sizes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [10_240, '10 KB'],
    [1_048_575, '1024 KB'],
    [1_048_576, '1.0 MB'],
    [5_347_738, '5.1 MB'],
    [12 * 1_048_576, '12 MB'],
    [2 ** 31, '2.0 GB'],
    [5000 * 2 ** 30, '5000 GB'],
  ])('%d bytes are %s', (n, text) => expect(formatSize(n)).toBe(text));
});

describe('dates', () => {
  it.each([
    [Date.UTC(2026, 2, 4, 12), '4 March 2026'],
    [Date.UTC(1999, 11, 31, 12), '31 December 1999'],
  ])('%d is %s', (ms, text) => expect(formatDate(ms)).toBe(text));
});

describe('counts', () => {
  it.each([
    [0, 'item', undefined, '0 items'],
    [1, 'item', undefined, '1 item'],
    [4, 'item', undefined, '4 items'],
    [1, 'previous password', undefined, '1 previous password'],
    [2, 'entry', 'entries', '2 entries'],
    [1, 'entry', 'entries', '1 entry'],
  ])('%d %s', (n, one, many, text) => expect(countText(n, one, many)).toBe(text));
});

describe('name order', () => {
  it.each([
    ['Adobe 2', 'Adobe 10', -1],
    ['adobe', 'Adobe', -1],
    ['Adobe', 'adobe', 1],
    ['adobe', 'adobe', 0],
    ['Étude', 'etude', 1],
    ['Étude', 'f', -1],
    ['Adobe 10', 'adobe 2', 1],
    ['b', 'A', 1],
    ['file9.txt', 'file10.txt', -1],
    ['Zeta', 'alpha', 1],
  ])('%s against %s', (a, b, sign) => expect(Math.sign(compareNames(a, b))).toBe(sign));

  it('sorts a list by name without changing it', () => {
    const list = [{ name: 'Adobe 10' }, { name: 'Bank' }, { name: 'Adobe 2' }, { name: 'adobe 2' }];
    expect(sortByName(list).map((x) => x.name)).toEqual(['adobe 2', 'Adobe 2', 'Adobe 10', 'Bank']);
    expect(list[0].name).toBe('Adobe 10');
  });
});

// Making an Intl formatter loads locale data into the page for good; the lock
// screen imports this module and must not pay for formatters it never uses.
describe('Intl formatters', () => {
  it('are made on first use, once each, not when the module loads', async () => {
    const names = ['NumberFormat', 'DateTimeFormat', 'Collator'] as const;
    const real = names.map((name) => Intl[name]);
    const made: string[] = [];
    const intl = Intl as unknown as Record<string, unknown>;
    names.forEach((name, i) => {
      intl[name] = new Proxy(real[i], {
        construct(target, args) {
          made.push(name);
          return Reflect.construct(target, args) as object;
        },
      });
    });
    try {
      vi.resetModules();
      const fresh = await import('../src/format');
      fresh.unlockTimeText(1200);
      fresh.lockReasonLine('inactivity', 'laptop');
      expect(made).toEqual([]);
      fresh.compareNames('Adobe 2', 'Adobe 10');
      fresh.compareNames('adobe', 'Adobe');
      fresh.formatDate(0);
      fresh.formatDate(1);
      fresh.compactNumber(2 ** 40);
      expect(made.sort()).toEqual(['Collator', 'Collator', 'DateTimeFormat', 'NumberFormat']);
    } finally {
      names.forEach((name, i) => {
        intl[name] = real[i];
      });
    }
  });
});
