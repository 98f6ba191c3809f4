// The generator, security centre and settings panes against the real core, with
// a scripted curl first on the bridge's PATH for the breach and update checks.
import { createHash } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { scoreBand } from '../src/panes/texts';
import { FAST_KDF, artifactsDir, expectAccessible, framesDrawn, openUnlockedVault, startServer, uiDir } from './harness';
import type { BrowserHandle, DevServer } from './harness';

const PASSWORD = 'Quartz7-lantern-Orbit9-cactus-velvet-harbor!';
const NEW_PASSWORD = 'Harbor3-velvet-Cactus8-orbit-lantern-quartz?';
const SHARED = 'Kq8#vN2$pX7!mR4@wT9&zL3';
const WEAK = 'password1';
const OLD = 'Tm4!vQ9#rZ2$kW7@xL5&pN8';
const BACKUP_PHRASE = 'Tundra-Basil-Ember-Quill-47';
const DAY_MS = 86_400_000;
const FIXTURES = resolve(uiDir, '..', 'tests', 'fixtures', 'csv');

// Range replies come from $dir/range (a request whose prefix is listed in
// $dir/fail fails; the request numbered in $dir/hold waits for $dir/release);
// everything else is the update document in $dir/update.
const FAKE_CURL = `#!/bin/sh
dir="$FAKE_CURL_DIR"
for a in "$@"; do last="$a"; done
case "$last" in
  */range/*)
    n=$(( $(cat "$dir/count" 2>/dev/null || echo 0) + 1 ))
    echo "$n" > "$dir/count"
    if [ -e "$dir/hold" ] && [ "$n" = "$(cat "$dir/hold")" ]; then
      touch "$dir/held"
      while [ ! -e "$dir/release" ]; do sleep 0.02; done
    fi
    if grep -qx "\${last##*/}" "$dir/fail" 2>/dev/null; then exit 22; fi
    cat "$dir/range"
    ;;
  *)
    cat "$dir/update"
    exit "$(cat "$dir/update-exit" 2>/dev/null || echo 0)"
    ;;
esac
`;

const sha1 = (s: string) => createHash('sha1').update(s).digest('hex').toUpperCase();

function login(name: string, password: string, totp = '') {
  return {
    input: {
      itemType: 'login',
      name,
      tags: [],
      favorite: false,
      notes: '',
      totp,
      fields: [
        { key: 'username', label: 'Username', kind: 'text', value: 'me' },
        { key: 'password', label: 'Password', kind: 'secret', value: password },
      ],
    },
  };
}

async function shoot(page: Page, name: string): Promise<void> {
  mkdirSync(artifactsDir, { recursive: true });
  await page.mouse.move(0, 0);
  await framesDrawn(page);
  await expectAccessible(page, name);
  await page.screenshot({ path: join(artifactsDir, `ui-${name}.png`) });
}

describe('generator, security centre and settings against the real core', () => {
  const tmp = mkdtempSync(join(tmpdir(), 'wf-ui-panes-'));
  const curlDir = join(tmp, 'curl');
  const binDir = join(tmp, 'bin');
  let server: DevServer;
  let browser: BrowserHandle;
  let page: Page;

  const nav = (name: string) =>
    page.locator('.sidebar .nav-entry', { has: page.getByText(name, { exact: true }) }).click();
  const toast = (text: string | RegExp) => page.locator('.toast', { hasText: text }).first();
  const clipboard = async () => ((await server.harness('clipboard')).ok as { text: string | null }).text;
  const answer = async (...answers: unknown[]) =>
    expect((await server.harness('dialogs', { answers })).error).toBeUndefined();
  const ok = async (cmd: string, args: Record<string, unknown> = {}) => {
    const r = await server.invoke(cmd, args);
    expect(r.error, cmd).toBeUndefined();
    return r.ok;
  };

  beforeAll(async () => {
    mkdirSync(curlDir);
    mkdirSync(binDir);
    writeFileSync(join(binDir, 'curl'), FAKE_CURL);
    chmodSync(join(binDir, 'curl'), 0o755);
    const suffix = (pw: string, n: number) => `${sha1(pw).slice(5)}:${n}`;
    writeFileSync(join(curlDir, 'range'), ['0'.repeat(35) + ':0', suffix(SHARED, 3861493), suffix(WEAK, 12), ''].join('\r\n'));
    writeFileSync(join(curlDir, 'fail'), sha1(OLD).slice(0, 5) + '\n');
    server = await startServer({
      env: { PATH: `${binDir}:${process.env.PATH ?? ''}`, FAKE_CURL_DIR: curlDir },
    });
    expect((await server.harness('kdf', FAST_KDF)).error).toBeUndefined();
    // Before the first probe, a keychain that can do biometrics (where the bridge scripts one).
    await server.harness('keychain', { accessControl: true });
    await ok('vault_create', { password: PASSWORD });
    await ok('settings_set', {
      settings: { autoLockSecs: 3600, lockOnBlur: false, clipboardClearSecs: 30, keepPasswordHistory: true },
    });
    // Five logins share one password, one is weak, one was last changed over two
    // years ago, and one is strong, unique and has a second factor.
    for (const name of ['Mail', 'Bank', 'Cloud', 'Forum', 'Shop']) await ok('item_create', login(name, SHARED));
    await ok('item_create', login('Router', WEAK));
    await server.harness('clock', { wallOffsetMs: -800 * DAY_MS });
    await ok('item_create', login('Legacy', OLD));
    await server.harness('clock', { wallOffsetMs: 0 });
    await ok('item_create', login('GitHub', 'Zr7$wQ2!nV9#tK4@pM6&', 'JBSWY3DPEHPK3PXP'));

    ({ browser, page } = await openUnlockedVault(server));
  });

  afterAll(async () => {
    await browser?.close();
    await server?.stop();
    rmSync(tmp, { recursive: true, force: true });
  });

  it('generates passwords and passphrases on every option change and copies them', async () => {
    await nav('Generator');
    await page.getByRole('heading', { name: 'Generator' }).waitFor();
    await page.getByText(/^Generated by this \w+’s secure random source, never in the browser layer\.$/).waitFor();
    const value = page.getByLabel('Generated value');
    const text = async () => (await value.textContent()) ?? '';
    await expect.poll(async () => (await text()).length).toBe(20);
    await page.getByText('20 characters').waitFor();
    await page.getByText(/^\d+ bits of entropy$/).waitFor();

    const first = await text();
    await page.getByRole('button', { name: 'Generate another' }).click();
    await expect.poll(text).not.toBe(first);

    await page.getByRole('slider', { name: 'LENGTH' }).fill('32');
    await expect.poll(async () => (await text()).length).toBe(32);
    await page.getByText('32 characters').waitFor();

    // Minimums that need more than the length cannot be met; switching the
    // symbols off sends its minimum as 0, whatever the field shows.
    await page.getByRole('slider', { name: 'LENGTH' }).fill('8');
    const minSymbols = page.getByRole('spinbutton', { name: 'Symbols' });
    await minSymbols.fill('-3');
    expect(await minSymbols.inputValue()).toBe('0');
    await minSymbols.fill('8');
    await page.getByText(/^Those options cannot be satisfied together\./).waitFor();
    expect(await text()).toBe('');
    await page.getByRole('switch', { name: /^Symbols/ }).click();
    expect(await minSymbols.isDisabled()).toBe(true);
    expect(await minSymbols.inputValue()).toBe('8');
    await expect.poll(async () => (await text()).length).toBe(8);
    expect(await text()).toMatch(/^[A-Za-z0-9]{8}$/);
    await page.getByRole('switch', { name: /^Avoid look-alike/ }).click();
    await page.getByRole('switch', { name: /^Lowercase/ }).click();
    await expect.poll(text).toMatch(/^[A-Z0-9]{8}$/);
    expect(await text()).not.toMatch(/[IO01]/);
    await page.getByRole('textbox', { name: 'EXCLUDE CHARACTERS' }).fill('ABCDEFGH');
    await expect.poll(text).toMatch(/^[J-Z2-9]{8}$/);
    await shoot(page, 'generator-password');

    await page.getByRole('button', { name: 'Copy' }).click();
    await expect.poll(clipboard).toBe(await text());

    await page.getByRole('radio', { name: 'Passphrase' }).click();
    await page.getByText('7 words').waitFor();
    await page.getByText('Each word adds 11 bits, from a 2,048-word list.', { exact: false }).waitFor();
    await expect.poll(async () => (await text()).split('-').length).toBe(7);
    const separator = page.getByRole('textbox', { name: 'SEPARATOR' });
    await separator.fill('');
    await separator.pressSequentially('_.+-');
    expect(await separator.inputValue()).toBe('_.+');
    await page.getByRole('slider', { name: 'WORDS' }).fill('4');
    await page.getByRole('switch', { name: 'Capitalise each word' }).click();
    // The slider and the switch each regenerate; wait for the value that reflects both.
    await expect
      .poll(async () => {
        const words = (await text()).split('_.+');
        return words.length === 4 && words.every((w) => /^[A-Z][a-z]+$/.test(w));
      })
      .toBe(true);
    await page.getByRole('switch', { name: 'Add a digit' }).click();
    await expect.poll(text).toMatch(/\d/);
    await shoot(page, 'generator-passphrase');
  });

  it('reports reused, weak, old and unprotected passwords with filters and guidance', async () => {
    await nav('Security Center');
    await page.getByRole('heading', { name: 'Security Center' }).waitFor();
    const report = (await ok('security_report')) as { score: number; issues: { itemId: string }[] };
    // One row per item, however many findings it has.
    const withFindings = new Set(report.issues.map((i) => i.itemId)).size;
    await page.getByText(`${report.issues.length} findings across 8 passwords.`).waitFor();
    await page.getByText(/^The score is proportional/).waitFor();
    const tiles = page.locator('.tile');
    expect(await tiles.allTextContents()).toEqual(['5Reused', '1Weak', '1Old', '7No 2FA', '7Strong']);
    await page.locator('.band', { hasText: scoreBand(report.score) }).waitFor();
    expect(await page.locator('.score-ring').textContent()).toBe(String(report.score));

    const rows = page.locator('.issue');
    await expect.poll(() => rows.count()).toBe(withFindings);
    const mail = rows.filter({ hasText: 'Reused' }).filter({ has: page.getByRole('button', { name: 'Mail', exact: true }) });
    expect(await mail.locator('.issue-text > .small').first().textContent()).toMatch(
      /^Shared with 4 other items\. Also used by (Bank|Cloud|Forum|Shop), \w+, \w+ and 1 more\.$/,
    );

    for (const [filter, names] of [
      ['Old', ['Legacy']],
      ['Weak', ['Router']],
      ['Reused', ['Bank', 'Cloud', 'Forum', 'Mail', 'Shop']],
    ] as const) {
      await page.getByRole('button', { name: filter, exact: true }).click();
      await expect.poll(async () => (await rows.locator('.link-button').allTextContents()).sort()).toEqual([...names]);
      expect(await rows.filter({ has: page.locator('.pill', { hasText: filter }) }).count()).toBe(names.length);
    }
    await page.getByRole('button', { name: 'No 2FA', exact: true }).click();
    await expect.poll(() => rows.count()).toBe(7);
    await page.getByRole('button', { name: 'All', exact: true }).click();
    await expect.poll(() => rows.count()).toBe(withFindings);

    // With No 2FA hidden, Legacy's guidance is about its age alone.
    const hide = page.getByRole('checkbox', { name: 'Hide No 2FA' });
    await hide.check();
    await page.getByRole('button', { name: 'Old', exact: true }).click();
    await page.getByRole('button', { name: 'Why?' }).click();
    for (const head of ['WHAT', 'WHY IT MATTERS', 'HOW TO FIX IT']) await page.getByText(head, { exact: true }).waitFor();
    await shoot(page, 'security-guidance');
    await page.getByRole('button', { name: 'Less' }).click();
    await page.getByRole('button', { name: 'Why?' }).click();
    await hide.uncheck();
    await page.getByRole('button', { name: 'Open Legacy' }).click();
    await expect.poll(() => page.locator('.detail-column h1').first().textContent()).toBe('Legacy');
    expect(await page.locator('.sidebar [aria-current="page"]').textContent()).toContain('All Items');
  });

  it('checks passwords against breaches with progress, hits and the unchecked', async () => {
    await nav('Security Center');
    await page.getByText('EXACTLY WHAT WOULD BE SENT').waitFor();
    await page.getByText(/Only the first 5 of the hash’s 40 characters go to api\.pwnedpasswords\.com/).waitFor();
    await answer(true);
    await page.getByRole('button', { name: 'Turn on breach checking' }).click();
    await page.getByText('Sends only a 5-character hash prefix to api.pwnedpasswords.com. Never runs on its own.').waitFor();
    expect(((await ok('settings_get')) as { breachCheckEnabled: boolean }).breachCheckEnabled).toBe(true);

    writeFileSync(join(curlDir, 'hold'), '2');
    await page.getByRole('button', { name: 'Check now' }).click();
    const busy = page.getByRole('button', { name: 'Checking…' });
    await busy.waitFor();
    expect(await busy.isDisabled()).toBe(true);
    await expect.poll(() => existsSync(join(curlDir, 'held'))).toBe(true);
    await page.getByText(/^Checked [1-7] of 8\.$/).waitFor();
    await shoot(page, 'security-breach-running');
    writeFileSync(join(curlDir, 'release'), '');

    await page.getByText('6 passwords appear in public breach data. Change them on the affected sites, then save the new one here.').waitFor();
    const hits = page.locator('.hits li');
    expect(await hits.count()).toBe(6);
    expect(await hits.first().textContent()).toMatch(/seen 3,861,493 times$/);
    expect(await hits.last().textContent()).toBe('Routerseen 12 times');
    await page.getByText('1 could not be checked, so they are not counted either way.').waitFor();
    expect(await page.getByText(/^Checked \d+ of \d+\.$/).count()).toBe(0);
    await shoot(page, 'security-breach-results');

    await page.getByRole('button', { name: 'Turn off' }).click();
    await page.getByRole('button', { name: 'Turn on breach checking' }).waitFor();
    expect(((await ok('settings_get')) as { breachCheckEnabled: boolean }).breachCheckEnabled).toBe(false);
  });

  it('saves each setting over the whole record and changes the master password', async () => {
    await nav('Settings');
    await page.getByRole('heading', { name: 'Settings' }).waitFor();
    await page.getByText('Everything except two optional checks — breaches and updates — works offline.').waitFor();
    expect(await page.getByRole('tab', { name: 'Security' }).getAttribute('aria-selected')).toBe('true');
    const lockAfter = page.getByLabel('Lock after inactivity');
    expect(await lockAfter.inputValue()).toBe('3600');
    await lockAfter.selectOption('900');
    await toast('Setting saved.').waitFor();
    await page.getByLabel('Clear the clipboard after').selectOption('60');
    await page.getByRole('switch', { name: 'Keep password history' }).click();
    await expect.poll(async () => ((await ok('settings_get')) as Record<string, unknown>).keepPasswordHistory).toBe(false);
    expect(await ok('settings_get')).toMatchObject({
      autoLockSecs: 900,
      clipboardClearSecs: 60,
      lockOnBlur: false,
      keepPasswordHistory: false,
    });
    await page.getByRole('switch', { name: 'Keep password history' }).click();
    await expect.poll(async () => ((await ok('settings_get')) as Record<string, unknown>).keepPasswordHistory).toBe(true);

    // Unsupported with a reason where the bridge has no scripted keychain;
    // otherwise the scripted one enrols with the master password.
    const status = (await server.invoke('biometric_status')).ok as
      | { supported: boolean; name: string | null; reason: string | null }
      | undefined;
    if (!status?.supported) {
      await page
        .locator('.notice-info', {
          hasText: status?.reason ?? 'This computer cannot offer biometric unlock. Use your master password.',
        })
        .waitFor();
    } else {
      // The bridge's scripted keychain offers "Touch ID"; the master password change turns it off.
      const bioStatus = async () => ((await ok('biometric_status')) as { enrolled: boolean }).enrolled;
      const turnOn = page.getByRole('button', { name: 'Turn on Touch ID' });
      expect(await turnOn.isDisabled()).toBe(true);
      const bioPassword = page.getByRole('textbox', { name: 'MASTER PASSWORD', exact: true });
      await bioPassword.fill('not it');
      await turnOn.click();
      await toast('That master password did not unlock the vault.').waitFor();
      expect(await bioStatus()).toBe(false);
      await bioPassword.fill(PASSWORD);
      await turnOn.click();
      await toast('Touch ID unlock is on.').waitFor();
      await page.getByRole('button', { name: 'Turn off Touch ID' }).click();
      await toast('Touch ID unlock turned off.').waitFor();
      expect(await bioStatus()).toBe(false);
      await bioPassword.fill(PASSWORD);
      await turnOn.click();
      await page.getByRole('button', { name: 'Turn off Touch ID' }).waitFor();
      expect(await bioStatus()).toBe(true);
    }

    await page.getByRole('button', { name: 'Change master password' }).click();
    const change = page.getByRole('button', { name: 'Change it' });
    expect(await change.isDisabled()).toBe(true);
    await page.getByRole('textbox', { name: 'Current master password', exact: true }).fill('not it');
    // A new password must meet creation's rule: twelve of one letter is refused.
    await page.getByRole('textbox', { name: 'New master password', exact: true }).fill('aaaaaaaaaaaa');
    await page.getByRole('textbox', { name: 'Confirm new master password', exact: true }).fill('aaaaaaaaaaaa');
    await page.getByText('The master password is too weak. Aim for 60 bits or more.').waitFor();
    await page.locator('.settings-form .notice-warning', { hasText: 'This is too weak to protect a vault' }).waitFor();
    expect(await change.isDisabled()).toBe(true);
    await page.getByRole('textbox', { name: 'New master password', exact: true }).fill(NEW_PASSWORD);
    await page.getByRole('textbox', { name: 'Confirm new master password', exact: true }).fill(NEW_PASSWORD + 'x');
    await page.getByText('These two do not match.').waitFor();
    expect(await change.isDisabled()).toBe(true);
    await page.getByRole('textbox', { name: 'Confirm new master password', exact: true }).fill(NEW_PASSWORD);
    await change.click();
    await page.locator('.settings-form .notice-danger', { hasText: 'That is not the current master password.' }).waitFor();
    await shoot(page, 'settings-security');
    await page.getByRole('textbox', { name: 'Current master password', exact: true }).fill(PASSWORD);
    await change.click();
    await toast('Master password changed. Biometric unlock is off.').waitFor();
    if (status?.supported) {
      await page.getByRole('button', { name: 'Turn on Touch ID' }).waitFor();
      expect(((await ok('biometric_status')) as { enrolled: boolean }).enrolled).toBe(false);
    }
    expect(await page.getByRole('button', { name: 'Change master password' }).isVisible()).toBe(true);
  });

  it('imports real exports of other password managers through the preview', async () => {
    await page.getByRole('tab', { name: 'Import & Export' }).click();
    const cases = [
      ['bitwarden.csv', 'Bitwarden', 3, 2],
      ['1password8.csv', '1Password', 2, 2],
      ['lastpass.csv', 'LastPass', 2, 1],
      ['chrome.csv', 'Chrome or Edge', 3, 3],
      ['keepassxc.csv', 'KeePassXC', 2, 1],
      ['firefox.csv', 'Generic CSV', 2, 2],
    ] as const;
    const before = ((await ok('items_list')) as unknown[]).length;
    let imported = 0;
    for (const [file, format, total, withPasswords] of cases) {
      await answer(join(FIXTURES, file));
      await page.getByRole('button', { name: 'Choose a file…' }).click();
      await page.getByText(`Recognised as ${format}. ${total} entries, ${withPasswords} with passwords`, { exact: true }).waitFor();
      expect(await page.locator('.preview-row').count()).toBe(total);
      if (file === 'bitwarden.csv') {
        expect(await page.locator('.preview-row').first().textContent()).toBe(
          'Fastmailalice@example.comEmailpassword2FAfavourite',
        );
        await shoot(page, 'settings-import-preview');
      }
      if (file === 'firefox.csv') await page.getByRole('textbox', { name: 'PUT THEM IN A FOLDER' }).fill('  ');
      await page.getByRole('button', { name: `Import ${total} entries` }).click();
      // New folders are counted after the items.
      await page.getByText(new RegExp(`^Imported ${total} items(, \\d+ new folders?)?$`)).waitFor();
      imported += total;
    }
    expect(((await ok('items_list')) as unknown[]).length).toBe(before + imported);
    const folders = (await ok('folders_list')) as { name: string; itemCount: number }[];
    const under = (f: { name: string }) => f.name === 'Imported' || f.name.startsWith('Imported / ');
    const inImported = folders.filter(under).reduce((n, f) => n + f.itemCount, 0);
    expect(inImported).toBe(imported - 2); // the Firefox rows went in no folder
    // The source's folders come along below the chosen one.
    expect(folders.find((f) => f.name === 'Imported / Shopping')?.itemCount).toBe(1);

    // Bitwarden's JSON export: every kind of item, its folders, codes and earlier passwords.
    await page.getByRole('radio', { name: 'Bitwarden JSON' }).check();
    await answer(join(FIXTURES, '..', 'json', 'bitwarden.json'));
    await page.getByRole('button', { name: 'Choose a file…' }).click();
    await page.getByText('Recognised as Bitwarden JSON. 5 entries, 1 with passwords, 1 skipped', { exact: true }).waitFor();
    await page.getByText('Also: 3 folders, 1 one-time code, 2 earlier passwords.', { exact: true }).waitFor();
    await page.getByText('Skipped: In the trash (1).', { exact: true }).waitFor();
    expect(await page.locator('.preview-folder').allTextContents()).toEqual(['Internet / Mail', 'Money', 'Internet']);
    await shoot(page, 'settings-import-bitwarden-json');
    await page.getByRole('button', { name: 'Import 5 entries' }).click();
    const result = page.getByText(/^Imported \d+ items/);
    await result.waitFor();
    // LastPass's note "Visa" above is no duplicate of this card "Visa".
    expect(await result.textContent()).toBe('Imported 5 items, 3 new folders');
    const after = (await ok('folders_list')) as { name: string; itemCount: number }[];
    // The folder field was left blank above: the source's folders stand on their own.
    expect(after.find((f) => f.name === 'Money')?.itemCount).toBe(1);
    expect(after.some((f) => f.name === 'Internet / Mail')).toBe(true);
    const all = (await ok('items_list')) as { name: string; itemType: string; favorite: boolean }[];
    const typeOf = (name: string) => all.find((i) => i.name === name)?.itemType;
    expect(['Me', 'Deploy key', 'Door codes'].map(typeOf)).toEqual(['identity', 'ssh_key', 'secure_note']);
    await page.getByRole('radio', { name: 'CSV export' }).check();

    // Cancelling, and leaving the pane, both drop the staged rows in the core.
    await answer(join(FIXTURES, 'chrome.csv'));
    await page.getByRole('button', { name: 'Choose a file…' }).click();
    await page.getByRole('button', { name: 'Cancel' }).click();
    expect((await server.invoke('import_commit', { folderName: null })).error).toMatchObject({ code: 'nothing_to_import' });
    await answer(join(FIXTURES, 'chrome.csv'));
    await page.getByRole('button', { name: 'Choose a file…' }).click();
    await page.getByRole('button', { name: 'Import 3 entries' }).waitFor();
    await nav('Generator');
    await page.getByRole('heading', { name: 'Generator' }).waitFor();
    await expect
      .poll(async () => ((await server.invoke('import_commit', { folderName: null })).error as { code?: string })?.code)
      .toBe('nothing_to_import');
  });

  it('exports as plain text after the warning', async () => {
    await nav('Settings');
    await page.getByRole('tab', { name: 'Import & Export' }).click();
    const out = join(tmp, 'export.csv');
    await page.getByRole('button', { name: 'Export as plain text…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Export everything as plain text?' });
    await dialog.waitFor();
    await shoot(page, 'settings-export-confirm');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    expect(existsSync(out)).toBe(false);
    await answer(out);
    await page.getByRole('button', { name: 'Export as plain text…' }).click();
    const go = page.getByRole('button', { name: 'I understand — choose a location' });
    expect(await go.isDisabled()).toBe(true);
    // A wrong master password is answered in the dialog; no location is asked for.
    const master = dialog.getByRole('textbox', { name: 'Master password', exact: true });
    await master.fill(PASSWORD);
    await go.click();
    await dialog.getByText('That is not the current master password.').waitFor();
    expect(existsSync(out)).toBe(false);
    await master.fill(NEW_PASSWORD);
    await go.click();
    await page.getByText(`Exported to ${out}. Delete it when you are done.`).waitFor();
    const csv = readFileSync(out, 'utf8');
    expect(csv).toContain('Legacy');
    expect(csv).toContain(WEAK);
  });

  it('checks for updates only when turned on, and shows failures as warnings', async () => {
    await page.getByRole('tab', { name: 'About' }).click();
    await page.getByText('Version 0.1.2', { exact: true }).waitFor();
    for (const [what, how] of [['Password → key', 'Argon2id'], ['Encryption', 'XChaCha20-Poly1305'], ['Large files', 'STREAM']]) {
      expect(await page.locator('.protection-list div', { hasText: what }).locator('dd').textContent()).toBe(how);
    }
    await answer(true);
    await page.getByRole('button', { name: 'Turn on update checking' }).click();
    await page.getByText('Asks updates.wrenfold.org whether a newer version exists. Never downloads or installs anything.').waitFor();

    writeFileSync(join(curlDir, 'update'), JSON.stringify({ version: '0.1.2', url: 'https://updates.wrenfold.org/dl' }));
    await page.getByRole('button', { name: 'Check now' }).click();
    await page.getByText('Version 0.1.2 is the current release.').waitFor();

    writeFileSync(
      join(curlDir, 'update'),
      JSON.stringify({ version: '0.2.0', url: 'https://updates.wrenfold.org/dl', notes: 'Faster unlock.' }),
    );
    await page.getByRole('button', { name: 'Check now' }).click();
    await page.getByText('Version 0.2.0 is available. You have 0.1.2.').waitFor();
    await page.getByText('Faster unlock.').waitFor();
    await page.getByText('Download it from https://updates.wrenfold.org/dl — check the signature the way you did the first time.').waitFor();
    await shoot(page, 'settings-about');

    writeFileSync(join(curlDir, 'update-exit'), '7');
    await page.getByRole('button', { name: 'Check now' }).click();
    await page.locator('.notice-warning', { hasText: 'The update service could not be reached.' }).waitFor();
    await page.getByRole('button', { name: 'Turn off' }).click();
    await page.getByRole('button', { name: 'Turn on update checking' }).waitFor();
    expect(((await ok('settings_get')) as { updateCheckEnabled: boolean }).updateCheckEnabled).toBe(false);
  });

  it('shows the settings pane in the narrow layout', async () => {
    await page.setViewportSize({ width: 700, height: 900 });
    await page.getByRole('button', { name: 'Settings' }).click();
    await page.getByRole('heading', { name: 'Settings' }).waitFor();
    await page.getByRole('tab', { name: 'Backup' }).waitFor();
    expect(await page.getByLabel('Lock after inactivity').inputValue()).toBe('900');
    await shoot(page, 'settings-narrow');
    await page.getByRole('tab', { name: 'About' }).click();
    await page.getByText('Version 0.1.2', { exact: true }).waitFor();
    await page.setViewportSize({ width: 1280, height: 900 });
    await framesDrawn(page);
  });

  it('makes, verifies and restores backups with the dialogs answered', async () => {
    // The nudge of the list column opens the settings at their backup section.
    await nav('All Items');
    await page.getByText('This vault has never been backed up.').waitFor();
    await page.getByRole('button', { name: 'Back up now' }).click();
    expect(await page.getByRole('tab', { name: 'Backup' }).getAttribute('aria-selected')).toBe('true');
    await page.getByText(/^No backup has been made on this \w+ yet\. Make one now\.$/).waitFor();
    const create = page.getByRole('button', { name: 'Create backup…' });
    const settled = (b: typeof create) => expect.poll(() => b.getAttribute('aria-busy')).toBe('false');

    // A cancelled save dialog shows nothing at all.
    await answer(null);
    await create.click();
    await settled(create);
    expect(await page.getByText(/^Backup written/).count()).toBe(0);
    expect(await page.locator('.toast-danger').count()).toBe(0);

    const plain = join(tmp, 'plain.wfbak');
    await answer(plain);
    await create.click();
    await page.getByText(/^Backup written: \d+ items, 0 files, \d+ objects, \d+(\.\d)? KB\.$/).waitFor();
    await page.getByText(/^Last backup made on this \w+: \d{1,2} [A-Z][a-z]+ \d{4}\.$/).waitFor();
    expect(existsSync(plain)).toBe(true);

    await page.getByRole('radio', { name: 'Use a separate passphrase' }).click();
    expect(await create.isDisabled()).toBe(true);
    await page.getByRole('textbox', { name: 'MASTER PASSWORD', exact: true }).fill(NEW_PASSWORD);
    const phrase = page.getByRole('textbox', { name: 'BACKUP PASSPHRASE', exact: true });
    await phrase.fill('eleven char');
    expect(await create.isDisabled()).toBe(true);
    await phrase.fill(BACKUP_PHRASE);
    expect(await create.isDisabled()).toBe(true);
    await page.getByRole('textbox', { name: 'CONFIRM BACKUP PASSPHRASE', exact: true }).fill(BACKUP_PHRASE);
    expect(await create.isDisabled()).toBe(false);
    const sealed = join(tmp, 'sealed.wfbak');
    await answer(sealed);
    await create.click();
    await expect.poll(() => existsSync(sealed)).toBe(true);
    await page.getByText(/^Backup written: /).waitFor();

    await page.getByRole('textbox', { name: 'PASSPHRASE TO VERIFY WITH', exact: true }).fill(NEW_PASSWORD);
    await answer(plain);
    await page.getByRole('button', { name: 'Choose a backup and verify' }).click();
    await page.getByText(/^Verified: \d+ items, 0 files, \d+ objects, \d+(\.\d)? KB\. It came from the vault on this \w+\.$/).waitFor();
    await shoot(page, 'settings-backup');

    await page.getByRole('textbox', { name: 'PASSPHRASE TO RESTORE WITH', exact: true }).fill(BACKUP_PHRASE);
    await page.getByRole('button', { name: 'Choose a backup and restore…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Replace this vault from a backup?' });
    await dialog.waitFor();
    await answer(sealed);
    await dialog.getByRole('button', { name: 'Choose a backup and restore' }).click();
    await toast(/^Restored: \d+ items, 0 files, \d+ objects, \d+(\.\d)? KB\.$/).waitFor();
    // The restored vault opens with the passphrase it was sealed with.
    const unlock = page.getByRole('textbox', { name: 'Master password', exact: true });
    await unlock.fill(BACKUP_PHRASE);
    await page.getByRole('button', { name: 'Unlock Vault' }).click();
    await page.getByRole('button', { name: 'Lock Vault' }).waitFor();
    await page.getByRole('dialog', { name: 'Your previous vault was set aside' }).getByRole('button', { name: 'Keep it' }).click();
    expect(await ok('backup_reminder')).toMatchObject({ due: false });
  });
});
