import { mkdirSync, mkdtempSync, readFileSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FAST_KDF, artifactsDir, expectAccessible, framesDrawn, openUnlockedVault, startServer } from './harness';
import type { BrowserHandle, DevServer } from './harness';

const PASSWORD = 'Quartz7-lantern-Orbit9-cactus-velvet-harbor!';
const isFocused = (l: Locator) => l.evaluate((el) => el === document.activeElement);

// The wide window keeps its state: screenshots and checks at its size only.
async function shoot(page: Page, name: string): Promise<void> {
  mkdirSync(artifactsDir, { recursive: true });
  // The pointer rests where the last click was; hover colours are not what is checked.
  await page.mouse.move(0, 0);
  await framesDrawn(page);
  await expectAccessible(page, name);
  await page.screenshot({ path: join(artifactsDir, `ui-${name}.png`) });
}

describe('the vault window against the real core', () => {
  const tmp = mkdtempSync(join(tmpdir(), 'wf-ui-vault-'));
  let server: DevServer;
  let browser: BrowserHandle;
  let page: Page;
  let generated = '';

  const clipboard = async () => ((await server.harness('clipboard')).ok as { text: string | null }).text;
  const toast = (text: string | RegExp) => page.locator('.toast', { hasText: text }).first();
  const paneTitle = () => page.locator('.detail-column h1').first();
  const row = (name: string) => page.locator('.list-column .row', { hasText: name });
  const listCount = () => page.locator('.list-title .count').textContent();

  beforeAll(async () => {
    server = await startServer();
    expect((await server.harness('kdf', FAST_KDF)).error).toBeUndefined();
    expect((await server.invoke('vault_create', { password: PASSWORD })).error).toBeUndefined();
    const set = await server.invoke('settings_set', {
      settings: { autoLockSecs: 3600, lockOnBlur: false, clipboardClearSecs: 5, keepPasswordHistory: true },
    });
    expect(set.error).toBeUndefined();
    ({ browser, page } = await openUnlockedVault(server));
  });

  afterAll(async () => {
    await browser?.close();
    await server?.stop();
    rmSync(tmp, { recursive: true, force: true });
  });

  it('opens on an empty vault with the search box focused', async () => {
    await page.getByRole('heading', { name: 'Your vault is empty' }).waitFor();
    await page.getByText('Nothing here yet').waitFor();
    await page.getByText('An item belongs to one folder. Add one with the plus button above.').waitFor();
    await expect.poll(() => isFocused(page.getByRole('searchbox', { name: 'Search vault' }))).toBe(true);
    await shoot(page, 'vault-start');
  });

  it('creates a login with a generated password, reveals it and copies it through the core', async () => {
    await page.keyboard.press('Control+n');
    await page.getByRole('heading', { name: 'New item' }).waitFor();
    const name = page.getByPlaceholder('e.g. GitHub');
    await expect.poll(() => isFocused(name)).toBe(true);
    await name.fill('GitHub');
    await page.getByRole('textbox', { name: 'Username' }).fill('octo');
    const password = page.getByLabel('Password', { exact: true });
    await expect.poll(() => password.getAttribute('type')).toBe('password');
    await page.getByRole('button', { name: 'Generate Password' }).click();
    await expect.poll(async () => (await password.inputValue()).length).toBe(20);
    expect(await password.getAttribute('type')).toBe('text');
    generated = await password.inputValue();
    await page.locator('.editor .strength-text').waitFor();
    await page.getByRole('textbox', { name: 'Website' }).fill('https://GitHub.com/login');
    await page.getByPlaceholder('Comma separated').fill(' dev, work ,');
    await shoot(page, 'editor-login');
    await page.getByRole('button', { name: 'Save', exact: true }).click();

    await expect.poll(() => paneTitle().textContent()).toBe('GitHub');
    await row('GitHub').waitFor();
    expect(await row('GitHub').locator('.row-sub').textContent()).toBe('octo · github.com');
    // The service mark, not a letter.
    expect(await row('GitHub').locator('.avatar-mark > svg').count()).toBe(1);
    await page.getByTitle('Show items tagged dev').waitFor();

    // Secrets arrive masked; one reveal fetches one value.
    const value = page.locator('.field-row', { hasText: 'Password' }).locator('.value');
    expect(await value.textContent()).toBe('••••••••••••');
    await page.getByRole('button', { name: 'Reveal password' }).click();
    await expect.poll(() => value.textContent()).toBe(generated);
    await page.getByRole('button', { name: 'Hide password' }).click();
    await expect.poll(() => value.textContent()).toBe('••••••••••••');

    // Notes are always there; without notes they cannot be revealed or copied.
    const notes = page.locator('.field-row', { hasText: 'Notes' });
    expect(await notes.locator('.value').textContent()).toBe('Not set');
    expect(await page.getByRole('button', { name: 'Reveal notes' }).isDisabled()).toBe(true);
    expect(await page.getByRole('button', { name: 'Copy notes' }).isDisabled()).toBe(true);

    await page.getByRole('button', { name: 'Copy password' }).click();
    await page.getByRole('button', { name: 'Copy password copied' }).waitFor();
    await toast('Copied. Clipboard clears in 5s.').waitFor();
    await expect.poll(clipboard).toBe(generated);
    await shoot(page, 'item-login');
    await expect.poll(clipboard, { timeout: 15_000 }).toBe('');
    await toast('Clipboard cleared.').waitFor();
  });

  it('keeps the old password in the history, restores it and deletes the history', async () => {
    await page.getByRole('button', { name: 'Edit', exact: true }).click();
    await page.getByRole('heading', { name: 'Edit item' }).waitFor();
    const password = page.getByLabel('Password', { exact: true });
    await expect.poll(() => password.inputValue()).toBe(generated);
    await expect.poll(() => isFocused(page.getByPlaceholder('e.g. GitHub'))).toBe(true);
    await password.fill('a much newer passphrase 42');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.getByRole('heading', { name: 'Password history' }).waitFor();

    await page.getByRole('button', { name: 'Show 1 previous password' }).click();
    await page.getByRole('button', { name: 'Reveal previous password' }).click();
    await page.locator('.history-list .revealed', { hasText: generated }).waitFor();
    await page.getByRole('button', { name: 'Restore this password' }).click();
    await toast('Password restored.').waitFor();
    await page.getByRole('button', { name: 'Reveal password' }).click();
    await page.locator('.field-row .revealed', { hasText: generated }).waitFor();
    // The replaced password went into the history beside the restored one.
    await expect.poll(() => page.locator('.history-list li').count()).toBe(2);
    await page.getByRole('button', { name: 'Hide previous passwords' }).waitFor();

    await page.getByRole('button', { name: 'Delete history' }).click();
    await page.getByText('The 2 superseded passwords for this item are removed. This cannot be undone.').waitFor();
    await page.getByRole('dialog').getByRole('button', { name: 'Delete history' }).click();
    await toast('History deleted.').waitFor();
    await page.getByRole('heading', { name: 'Password history' }).waitFor({ state: 'detached' });
  });

  it('creates items of other types with custom fields and an authenticator', async () => {
    // A note: no fields, just notes.
    await page.getByRole('button', { name: 'Add Item' }).click();
    await page.getByLabel('Type', { exact: true }).selectOption('secure_note');
    await expect.poll(() => page.locator('.editor-form .field-label').allTextContents()).toEqual([
      'Type',
      'Name',
      'Notes',
      'Authenticator (TOTP)',
      'Folder',
      'Tags',
    ]);
    // Saving without a name is refused.
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.getByText('Give the item a name so you can find it again.').waitFor();
    await page.getByPlaceholder('e.g. GitHub').fill('Recovery plan');
    await page.getByLabel('Notes', { exact: true }).fill('Keys are in the drawer.');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await expect.poll(() => paneTitle().textContent()).toBe('Recovery plan');
    await page.getByRole('button', { name: 'Reveal notes' }).click();
    await page.getByText('Keys are in the drawer.').waitFor();

    // A type change drops what was typed into the previous type's fields.
    await page.keyboard.press('Control+n');
    await page.getByRole('textbox', { name: 'Username' }).fill('typed for a login');
    await page.getByLabel('Type', { exact: true }).selectOption('api_key');
    await page.getByRole('textbox', { name: 'Service' }).fill('Stripe');
    await page.getByLabel('Type', { exact: true }).selectOption('wi_fi');
    await expect.poll(() => page.getByRole('textbox', { name: 'Network Name' }).inputValue()).toBe('');
    await page.getByLabel('Type', { exact: true }).selectOption('totp');
    await page.getByPlaceholder('e.g. GitHub').fill('Cloud console');
    await page.getByRole('textbox', { name: 'Account' }).fill('ops@example.com');

    // Custom fields: keys never repeat after a removal.
    const add = page.getByRole('button', { name: 'Add field' });
    await add.click();
    await add.click();
    await page.getByRole('textbox', { name: 'Name of the custom field currently called Custom 1' }).fill('Region');
    await page.getByRole('button', { name: 'Hide Custom 2' }).click();
    await page.getByRole('button', { name: 'Stop hiding Custom 2' }).waitFor();
    await page.getByRole('button', { name: 'Remove Region' }).click();
    await add.click();
    await page.getByRole('textbox', { name: 'Name of the custom field currently called Custom 3' }).waitFor();
    await page.getByRole('button', { name: 'Remove Custom 3' }).click();
    await page.getByLabel('Custom 2', { exact: true }).fill('hidden value');

    // The authenticator: a bad secret is named by the core, a good one previewed.
    const secret = page.getByLabel('Authenticator (TOTP)');
    await secret.fill('not base32 !!');
    await page.locator('.field-hint.invalid').waitFor();
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.getByText('The authenticator secret is not valid. Fix it or clear the field.').waitFor();
    await secret.fill('otpauth://totp/Ex:ops?secret=JBSWY3DPEHPK3PXP&digits=8&algorithm=SHA256');
    await page.getByText('Check this matches the code on your other device before saving. (SHA256, 8 digits, 30s)').waitFor();
    expect(await page.locator('.totp-preview .totp-code').textContent()).toMatch(/^\d{8}$/);
    await secret.fill('JBSWY3DPEHPK3PXP');
    await page.getByText('Check this matches the code on your other device before saving.', { exact: true }).waitFor();
    expect(await page.locator('.totp-preview .totp-code').textContent()).toMatch(/^\d{3} \d{3}$/);
    await shoot(page, 'editor-authenticator');
    await page.getByRole('button', { name: 'Save', exact: true }).click();

    await expect.poll(() => paneTitle().textContent()).toBe('Cloud console');
    const code = page.locator('.totp-block .totp-code');
    await expect.poll(() => code.textContent()).toMatch(/^\d{3} \d{3}$/);
    await page.locator('.totp-block .totp-secs', { hasText: /^\d+s$/ }).waitFor();
    expect(await page.locator('.field-row', { hasText: 'Custom 2' }).locator('.masked').count()).toBe(1);
    await page.getByRole('button', { name: 'Copy one-time code' }).click();
    await expect.poll(clipboard).toMatch(/^\d{6}$/);
    await shoot(page, 'item-authenticator');
  });

  it('filters by category, tag and search and moves with the keyboard', async () => {
    const nav = page.getByRole('navigation', { name: 'Vault navigation' });
    await nav.getByRole('button', { name: /^Authenticator/ }).click();
    await expect.poll(listCount).toBe('1');
    await nav.getByRole('button', { name: /^dev/ }).click();
    await expect.poll(() => page.locator('.list-title h2').textContent()).toBe('dev');
    await row('GitHub').waitFor();
    await nav.getByRole('button', { name: /^All Items/ }).click();
    await expect.poll(listCount).toBe('3');

    const search = page.getByRole('searchbox', { name: 'Search vault' });
    await page.keyboard.press('Control+k');
    await expect.poll(() => isFocused(search)).toBe(true);
    await page.keyboard.type('WORK');
    await expect.poll(listCount).toBe('1');
    await row('GitHub').waitFor();
    await search.fill('zzz');
    await page.getByText('No matches').waitFor();
    await page.keyboard.press('Escape');
    expect(await search.inputValue()).toBe('');
    await page.keyboard.press('Escape');
    await expect.poll(() => isFocused(search)).toBe(false);

    // Arrows move through the visible list, clamped at its ends.
    await page.keyboard.press('/');
    await expect.poll(() => isFocused(search)).toBe(true);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    const selected = page.locator('.list-column .row.selected .row-name');
    await expect.poll(() => selected.textContent()).toBe('Recovery plan');
    await expect.poll(() => paneTitle().textContent()).toBe('Recovery plan');
    await page.keyboard.press('ArrowUp');
    await expect.poll(() => selected.textContent()).toBe('GitHub');
    await expect.poll(() => paneTitle().textContent()).toBe('GitHub');
    await shoot(page, 'vault-list');
  });

  it('creates, renames and deletes folders', async () => {
    const nav = page.getByRole('navigation', { name: 'Vault navigation' });
    await nav.getByRole('button', { name: 'New folder' }).click();
    const field = page.getByRole('dialog').getByRole('textbox', { name: 'Name' });
    await expect.poll(() => isFocused(field)).toBe(true);
    await field.fill('Work');
    await page.getByRole('dialog').getByRole('button', { name: 'Create' }).click();
    await toast('Folder “Work” created.').waitFor();
    await expect.poll(() => page.locator('.list-title h2').textContent()).toBe('Work');

    await nav.getByRole('button', { name: 'New folder' }).click();
    await field.fill('work ');
    await page.getByText('A folder with that name already exists.').waitFor();
    expect(await page.getByRole('dialog').getByRole('button', { name: 'Create' }).isDisabled()).toBe(true);
    await shoot(page, 'folder-dialog');
    await page.keyboard.press('Escape');

    // File an item in it.
    await nav.getByRole('button', { name: /^All Items/ }).click();
    await row('GitHub').click();
    await page.getByRole('button', { name: 'Edit', exact: true }).click();
    await page.getByLabel('Folder', { exact: true }).selectOption({ label: 'Work' });
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await expect.poll(() => nav.getByRole('button', { name: /^Work/ }).textContent()).toBe('Work1');

    await nav.getByRole('button', { name: /^Work/ }).click();
    await page.getByRole('button', { name: 'Rename folder Work' }).click();
    await field.fill('WORK');
    await page.getByRole('dialog').getByRole('button', { name: 'Rename' }).click();
    await toast('Folder renamed to “WORK”.').waitFor();
    await page.getByRole('button', { name: 'Delete folder WORK' }).click();
    await page
      .getByText('The 1 item in this folder is moved out of it, not deleted. It ends up under no folder, and its contents are untouched.')
      .waitFor();
    await page.getByRole('dialog').getByRole('button', { name: 'Delete folder' }).click();
    await toast('Folder “WORK” deleted. No items were removed.').waitFor();
    await expect.poll(() => page.locator('.list-title h2').textContent()).toBe('All Items');
    await expect.poll(listCount).toBe('3');
  });

  it('updates the changed row where it stands, and moves it when its name changes its place', async () => {
    const names = () => page.locator('.list-column .row .row-name').allTextContents();
    const before = await names();
    const last = before.filter((n) => n !== 'Recovery plan').at(-1) ?? '';
    await row(last).click();
    await expect.poll(() => paneTitle().textContent()).toBe(last);
    // A listing read by the page from here on would show in the counter below.
    const reads = await page.evaluate(() => {
      const w = window as unknown as { __wfListReads: number };
      w.__wfListReads = 0;
      const real = window.fetch.bind(window);
      window.fetch = (input, init) => {
        if (typeof init?.body === 'string' && init.body.includes('"items_list"')) w.__wfListReads += 1;
        return real(input, init);
      };
      return w.__wfListReads;
    });
    await page.getByRole('button', { name: 'Add to favorites' }).click();
    await page.getByRole('button', { name: 'Remove from favorites' }).waitFor();
    await page.getByRole('button', { name: 'Edit', exact: true }).click();
    await page.getByRole('heading', { name: 'Edit item' }).waitFor();
    await page.getByPlaceholder('e.g. GitHub').fill('Aardvark bank');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await expect.poll(() => paneTitle().textContent()).toBe('Aardvark bank');
    await expect.poll(names).toEqual(['Aardvark bank', ...before.filter((n) => n !== last)]);
    expect(await listCount()).toBe(String(before.length));
    expect(await page.evaluate(() => (window as unknown as { __wfListReads: number }).__wfListReads)).toBe(reads);
    await page.getByRole('button', { name: 'Remove from favorites' }).click();
    await page.getByRole('button', { name: 'Add to favorites' }).waitFor();
  });

  it('deletes an item after confirmation', async () => {
    await row('Recovery plan').click();
    await expect.poll(() => paneTitle().textContent()).toBe('Recovery plan');
    await page.locator('.pane-foot').getByRole('button', { name: 'Delete' }).click();
    await page.getByRole('heading', { name: 'Delete “Recovery plan”?' }).waitFor();
    await shoot(page, 'item-delete');
    await page.getByRole('button', { name: 'Delete permanently' }).click();
    await toast('Item deleted.').waitFor();
    await expect.poll(listCount).toBe('2');
    await page.getByRole('heading', { name: 'Select an item' }).waitFor();
  });

  it('adds, previews, reveals, exports, renames and deletes files', async () => {
    const env = join(tmp, '.env');
    writeFileSync(env, 'API_TOKEN=s3cr3t-value\nEMPTY=\n');
    const notes = join(tmp, 'notes.txt');
    writeFileSync(notes, 'first line\nsecond line\n');
    const nav = page.getByRole('navigation', { name: 'Vault navigation' });
    await nav.getByRole('button', { name: /^All Files/ }).click();
    await page.getByText('No secure files yet').waitFor();
    await page.getByRole('heading', { name: 'Drop files here' }).waitFor();

    await server.harness('dialogs', { answers: [[env, notes]] });
    await page.getByRole('button', { name: 'Add Secure File' }).click();
    await toast('2 files encrypted and stored.').waitFor();
    await expect.poll(() => paneTitle().textContent()).toBe('.env');
    await page.getByText('2 defined').waitFor();
    await page.locator('.pane-meta', { hasText: 'Environment file' }).waitFor();
    const token = page.locator('.field-row', { hasText: 'API_TOKEN' }).locator('.value');
    expect(await token.textContent()).toBe('••••••••••••');
    expect(await page.locator('.field-row', { hasText: 'EMPTY' }).locator('.value').textContent()).toBe('empty');
    await page.getByRole('button', { name: 'Reveal API_TOKEN' }).click();
    await expect.poll(() => token.textContent()).toBe('s3cr3t-value');
    await page.getByRole('button', { name: 'Copy API_TOKEN' }).click();
    await expect.poll(clipboard).toBe('s3cr3t-value');
    await nav.getByRole('button', { name: /^Environment Files/ }).waitFor();
    await shoot(page, 'file-env');

    await row('notes.txt').click();
    await page.getByText('Hidden by default. This file may contain credentials.').waitFor();
    await page.getByRole('button', { name: 'Show contents' }).click();
    await page.locator('.contents', { hasText: 'second line' }).waitFor();

    const out = join(tmp, 'exported.txt');
    await page.getByRole('button', { name: 'Export…' }).click();
    await page.getByRole('heading', { name: 'Export this file?' }).waitFor();
    await server.harness('dialogs', { answers: [out] });
    await page.getByRole('button', { name: 'Choose location and export' }).click();
    await toast(`Exported to ${out}`).waitFor();
    expect(readFileSync(out, 'utf8')).toBe('first line\nsecond line\n');

    await page.getByRole('button', { name: 'Rename file' }).click();
    const nameField = page.getByRole('textbox', { name: 'File name' });
    await expect.poll(() => isFocused(nameField)).toBe(true);
    await nameField.fill('  ');
    expect(await page.getByRole('dialog').getByRole('button', { name: 'Rename' }).isDisabled()).toBe(true);
    await nameField.fill('renamed.txt');
    await page.getByRole('dialog').getByRole('button', { name: 'Rename' }).click();
    await toast('File renamed.').waitFor();
    await row('renamed.txt').waitFor();

    // Searching the file away leaves the detail column without it.
    await page.getByRole('searchbox', { name: 'Search files' }).fill('nothing like it');
    await page.getByRole('heading', { name: 'Select a file' }).waitFor();
    await page.keyboard.press('Escape');
    await row('renamed.txt').click();
    await page.locator('.pane-foot').getByRole('button', { name: 'Delete' }).click();
    await page.getByRole('button', { name: 'Delete permanently' }).click();
    await toast('File deleted.').waitFor();
    await expect.poll(listCount).toBe('1');

    // Dropped on the window: the view switches to the files and selects it.
    await nav.getByRole('button', { name: /^All Items/ }).click();
    const dropped = join(tmp, 'id_ed25519');
    writeFileSync(dropped, '-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n');
    expect((await server.harness('window', { event: 'files_dropped', paths: [dropped] })).error).toBeUndefined();
    await toast('File encrypted and stored.').waitFor();
    await expect.poll(() => paneTitle().textContent()).toBe('id_ed25519');
    await expect.poll(() => page.locator('.list-title h2').textContent()).toBe('All Files');
    await shoot(page, 'file-dropped');
    expect((await server.harness('window', { event: 'files_dropped', paths: [tmp + '/missing'] })).error).toBeUndefined();
    await toast('Nothing was added: files that could not be read were skipped.').waitFor();
  });

  it('shows how far a large dropped file is while it is encrypted', async () => {
    const big = join(tmp, 'disk.img');
    writeFileSync(big, Buffer.alloc(0));
    truncateSync(big, 64 * 2 ** 20 + 1);
    // The bar may come and go between two polls: the page records that it was there.
    await page.evaluate(() => {
      const w = window as unknown as { __sawProgress: boolean };
      w.__sawProgress = false;
      new MutationObserver((_, obs) => {
        if (document.querySelector('progress[aria-label="Encrypting file"]')) {
          w.__sawProgress = true;
          obs.disconnect();
        }
      }).observe(document.body, { subtree: true, childList: true });
    });
    expect((await server.harness('window', { event: 'files_dropped', paths: [big] })).error).toBeUndefined();
    await expect.poll(() => paneTitle().textContent(), { timeout: 60_000 }).toBe('disk.img');
    expect(await page.evaluate(() => (window as unknown as { __sawProgress: boolean }).__sawProgress)).toBe(true);
    expect(await page.locator('progress').count()).toBe(0);
  });

  it('offers the narrow layout at 700×900', async () => {
    await page.setViewportSize({ width: 700, height: 900 });
    await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    await page.getByRole('navigation', { name: 'Sections' }).waitFor();
    await page.getByRole('heading', { name: 'Recent' }).waitFor();
    await shoot(page, 'narrow-home');
    await page.getByRole('button', { name: /All Items/ }).click();
    await page.getByRole('heading', { name: 'All Items' }).waitFor();
    await page.getByRole('button', { name: 'Authenticator', exact: true }).click();
    await page.getByRole('heading', { name: 'Authenticator' }).waitFor();
    await page.locator('.row', { hasText: 'Cloud console' }).click();
    await page.getByRole('button', { name: 'Back' }).waitFor();
    await page.locator('.totp-block .totp-code').waitFor();
    await shoot(page, 'narrow-item');
    await page.getByRole('button', { name: 'Back' }).click();
    await page.getByRole('button', { name: 'Categories' }).click();
    await page.getByRole('heading', { name: 'Types' }).waitFor();
    await shoot(page, 'narrow-categories');
    await page.getByRole('button', { name: 'Add an item' }).click();
    await page.getByRole('heading', { name: 'New item' }).waitFor();
    await page.getByRole('button', { name: 'Cancel' }).click();
    await page.getByRole('heading', { name: 'Categories' }).waitFor();
    await page.setViewportSize({ width: 1280, height: 900 });
    await page.getByRole('navigation', { name: 'Vault navigation' }).waitFor();
  });

  it('locks with Ctrl+L', async () => {
    await page.keyboard.press('Control+l');
    await page.getByText('Your vault is locked.').waitFor();
  });
});
