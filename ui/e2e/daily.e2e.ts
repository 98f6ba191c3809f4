// Daily use of a vault of 1,500 logins, imported once for the whole file:
// search by user name, a backup with its own passphrase restored, the narrow
// layout, and the small things around them.
import { existsSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { expectAccessible, framesDrawn, importedTestVault, openUnlockedVault, startServer } from './harness';
import type { BrowserHandle, DevServer } from './harness';

const PASSWORD = 'Quartz7-lantern-Orbit9-cactus-velvet-harbor!';
const BACKUP_PHRASE = 'Ferris-wheel-Anchor3-meadow-quill';
const ITEMS = 1500;
const ACME = 30;

// Thirty accounts at one site, two names that sort by number, and the rest.
function exportCsv(): string {
  const rows = ['name,url,username,password,note'];
  for (let i = 0; i < ACME; i++) rows.push(`Acme,https://acme.example/,user${i}@acme.example,Acme-pw-${i}-Qx7!z,`);
  rows.push('Adobe 10,https://adobe.example/,ten,Adobe-ten-Qx7!z,');
  rows.push('Adobe 2,https://adobe.example/,two,Adobe-two-Qx7!z,');
  for (let i = rows.length - 1; i < ITEMS; i++) {
    rows.push(`Site ${i},https://site${i}.example/,person${i},Site-pw-${i}-Qx7!z,`);
  }
  return rows.join('\n') + '\n';
}

describe('daily use of a large vault', () => {
  const tmp = mkdtempSync(join(tmpdir(), 'wf-ui-daily-'));
  let server: DevServer;
  let browser: BrowserHandle;
  let page: Page;

  const ok = async (cmd: string, args: Record<string, unknown> = {}) => {
    const r = await server.invoke(cmd, args);
    expect(r.error, cmd).toBeUndefined();
    return r.ok;
  };
  const answer = async (path: string | null) =>
    expect((await server.harness('dialogs', { answers: [path] })).error).toBeUndefined();
  const clipboard = async () => ((await server.harness('clipboard')).ok as { text: string | null }).text;
  const toast = (text: string | RegExp) => page.locator('.toast', { hasText: text }).first();
  const search = (text: string) => page.getByRole('searchbox', { name: 'Search vault' }).fill(text);
  const rows = () => page.locator('.list-column .row');
  const paneTitle = () => page.locator('.detail-column h1').first();
  const nav = (name: string) =>
    page.locator('.sidebar .nav-entry', { has: page.getByText(name, { exact: true }) }).click();
  const resize = async (width: number) => {
    await page.setViewportSize({ width, height: 900 });
    await framesDrawn(page);
  };
  const vaultsDir = () => join(server.home, '.local', 'share', 'com.tidewell.wrenfold', 'vaults');

  beforeAll(async () => {
    server = await startServer();
    const csv = join(tmp, 'export.csv');
    writeFileSync(csv, exportCsv());
    expect(await importedTestVault(server, PASSWORD, csv)).toMatchObject({ imported: ITEMS, failed: 0 });
    ({ browser, page } = await openUnlockedVault(server));
  });

  afterAll(async () => {
    await browser?.close();
    await server?.stop();
    rmSync(tmp, { recursive: true, force: true });
  });

  it('finds accounts by user name and tells accounts at one site apart', async () => {
    await search('user17@acme');
    await expect.poll(() => rows().count()).toBe(1);
    expect(await rows().locator('.row-sub').textContent()).toBe('user17@acme.example · acme.example');
    await search('acme');
    await expect.poll(() => page.locator('.list-title .count').textContent()).toBe(String(ACME));
    const subs = new Set(await rows().locator('.row-sub').allTextContents());
    expect(subs.size).toBe(await rows().count());

    // Natural order: "Adobe 2" before "Adobe 10", as the core lists them too.
    await search('adobe');
    await expect.poll(() => rows().locator('.row-name').allTextContents()).toEqual(['Adobe 2', 'Adobe 10']);
    const listed = ((await ok('items_list')) as { name: string }[]).map((i) => i.name);
    expect(listed.indexOf('Adobe 2')).toBeLessThan(listed.indexOf('Adobe 10'));

    await search('no such thing anywhere');
    await page.getByText('No matches').waitFor();
    await page.getByText(/^Search covers names, user names and emails, tags and website addresses/).waitFor();
    await expectAccessible(page, 'no matches (wide)');
    await resize(700);
    await page.getByRole('button', { name: 'Items', exact: true }).click();
    await search('user3@acme');
    await expect.poll(() => page.locator('.narrow-section .row-sub').allTextContents()).toEqual([
      'user3@acme.example · acme.example',
    ]);
    await expectAccessible(page, 'search (narrow)');
    await page.getByRole('button', { name: 'Home', exact: true }).click();
    await resize(1280);
    await search('');
  });

  it('restores a backup with its own passphrase and offers to delete the vault set aside', async () => {
    await nav('Settings');
    await page.getByRole('tab', { name: 'Backup' }).click();
    await page.getByRole('radio', { name: 'Use a separate passphrase' }).click();
    const create = page.getByRole('button', { name: 'Create backup…' });
    await page.getByRole('textbox', { name: 'MASTER PASSWORD', exact: true }).fill(PASSWORD);
    await page.getByRole('textbox', { name: 'BACKUP PASSPHRASE', exact: true }).fill(BACKUP_PHRASE);
    // The onboarding meter rates the passphrase; a confirmation must match it.
    await page.locator('.settings-pane .strength-text, .strength-text').first().waitFor();
    const confirm = page.getByRole('textbox', { name: 'CONFIRM BACKUP PASSPHRASE', exact: true });
    await confirm.fill(BACKUP_PHRASE + 'x');
    await page.getByText('The two passphrases differ.').waitFor();
    expect(await create.isDisabled()).toBe(true);
    await confirm.fill(BACKUP_PHRASE);
    expect(await create.isDisabled()).toBe(false);
    const sealed = join(tmp, 'sealed.wfbak');
    await answer(sealed);
    await create.click();
    await page.getByText(/^Backup written: /).waitFor();

    // A wrong passphrase is named beside its field, and stays there.
    const verifyWith = page.getByRole('textbox', { name: 'PASSPHRASE TO VERIFY WITH', exact: true });
    await verifyWith.fill(PASSWORD);
    await answer(sealed);
    await page.getByRole('button', { name: 'Choose a backup and verify' }).click();
    await page.getByText("That is not this backup's passphrase.").waitFor();
    expect(await verifyWith.getAttribute('aria-invalid')).toBe('true');
    expect(await page.locator('.toast-danger').count()).toBe(0);
    await expectAccessible(page, 'backup form with a wrong passphrase');

    const restoreWith = page.getByRole('textbox', { name: 'PASSPHRASE TO RESTORE WITH', exact: true });
    await restoreWith.fill(BACKUP_PHRASE);
    await page
      .getByText("After the restore, unlock with this backup's passphrase; it becomes your master password.")
      .waitFor();
    await page.getByRole('button', { name: 'Choose a backup and restore…' }).click();
    await answer(sealed);
    await page.getByRole('dialog', { name: 'Replace this vault from a backup?' }).getByRole('button', { name: 'Choose a backup and restore' }).click();
    await page.getByText("Backup restored. Unlock with this backup's passphrase; it is now your master password.").waitFor();
    await page.getByRole('textbox', { name: 'Master password', exact: true }).fill(BACKUP_PHRASE);
    await page.getByRole('button', { name: 'Unlock Vault' }).click();

    const offer = page.getByRole('dialog', { name: 'Your previous vault was set aside' });
    await offer.waitFor();
    const [aside] = readdirSync(vaultsDir()).filter((n) => n.startsWith('replaced-'));
    expect(aside).toBeDefined();
    await offer.getByText(join(vaultsDir(), aside)).waitFor();
    await expectAccessible(page, 'set-aside offer');
    await offer.getByRole('button', { name: 'Delete the previous vault' }).click();
    await toast('The previous vault was deleted.').waitFor();
    expect(existsSync(join(vaultsDir(), aside))).toBe(false);
    expect(readdirSync(vaultsDir())).toEqual(['default']);
    expect(((await ok('vault_status')) as { itemCount: number }).itemCount).toBe(ITEMS);
  });

  it('offers files, the generator and the security centre narrow, and keeps the open item across 720 px', async () => {
    await nav('All Items');
    await search('Adobe 10');
    await rows().first().click();
    await expect.poll(() => paneTitle().textContent()).toBe('Adobe 10');

    await resize(700);
    await page.getByRole('heading', { name: 'Adobe 10' }).waitFor();
    // The narrow window shows the core's clipboard toasts too.
    await page.getByRole('button', { name: 'Copy username' }).click();
    await toast(/^Copied\. Clipboard clears in \d+s\.$/).waitFor();
    await expect.poll(clipboard).toBe('ten');
    await expectAccessible(page, 'item (narrow)');
    await resize(1280);
    await expect.poll(() => paneTitle().textContent()).toBe('Adobe 10');
    await resize(700);
    await page.getByRole('button', { name: 'Back' }).click();

    const tools = page.getByRole('list', { name: 'Tools' });
    for (const [tool, heading] of [
      ['Files', 'Files'],
      ['Generator', 'Generator'],
      ['Security Center', 'Security Center'],
    ]) {
      await tools.getByRole('button', { name: tool }).click();
      await page.getByRole('heading', { name: heading, exact: true }).first().waitFor();
      await expectAccessible(page, `${tool} (narrow)`);
      await page.getByRole('button', { name: 'Back', exact: true }).click();
    }
    // The score tile opens the security centre.
    await page.locator('.score-card button.figure').click();
    await page.getByRole('heading', { name: 'Security Center', exact: true }).first().waitFor();
    await page.getByRole('button', { name: 'Back', exact: true }).click();
    await resize(1280);
  });

  it('generates with the last generator options, copies old passwords and styles selects', async () => {
    await nav('Generator');
    const length = page.getByRole('slider', { name: 'LENGTH' });
    await length.focus();
    for (let i = 0; i < 12; i++) await page.keyboard.press('ArrowRight');
    await expect.poll(() => length.inputValue()).toBe('32');

    await nav('All Items');
    await search('Adobe 2');
    await rows().first().click();
    await page.getByRole('button', { name: 'Edit', exact: true }).click();
    const password = page.getByLabel('Password', { exact: true });
    await page.getByRole('button', { name: 'Generate Password' }).click();
    await expect.poll(async () => (await password.inputValue()).length).toBe(32);
    // Selects are drawn like the other inputs, not by the desktop theme.
    const appearance = await page
      .locator('.editor select')
      .first()
      .evaluate((el) => getComputedStyle(el).appearance);
    expect(appearance).toBe('none');
    await page.getByRole('button', { name: 'Save', exact: true }).click();

    await page.getByRole('button', { name: /^Show 1 previous password$/ }).click();
    await page.getByRole('button', { name: 'Copy previous password' }).click();
    await expect.poll(clipboard).toBe('Adobe-two-Qx7!z');
    await expectAccessible(page, 'password history');
  });
});
