// Folder context in the wide vault window: new items start in the folder
// shown, a view switch drops a selection it does not list, unsaved changes are
// never left without asking, and an empty folder says how to fill it.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { EMPTY_FOLDER_TEXT } from '../src/vault/model';
import { createTestVault, openUnlockedVault, startServer } from './harness';
import type { BrowserHandle, DevServer } from './harness';

const PASSWORD = 'Quartz7-lantern-Orbit9-cactus-velvet-harbor!';

interface Summary {
  id: string;
  name: string;
  folder: string | null;
}

describe('folders as the context of the vault window', () => {
  let server: DevServer;
  let browser: BrowserHandle;
  let page: Page;
  let work = '';

  const ok = async (cmd: string, args: Record<string, unknown> = {}) => {
    const r = await server.invoke(cmd, args);
    expect(r.error, cmd).toBeUndefined();
    return r.ok;
  };
  const note = (name: string, folder: string | null) =>
    ok('item_create', {
      input: { itemType: 'secure_note', name, folder, tags: [], favorite: false, fields: [], notes: 'n', totp: null },
    });
  const nav = (name: string) =>
    page
      .getByRole('navigation', { name: 'Vault navigation' })
      .getByRole('button', { name: new RegExp(`^${name}`) })
      .click();
  const row = (name: string) => page.locator('.list-column .row', { hasText: name });
  const selected = () => page.locator('.list-column .row.selected');
  const paneTitle = () => page.locator('.detail-column h1').first();
  const listTitle = () => page.locator('.list-title h2').textContent();
  const discard = () => page.getByRole('dialog', { name: 'Discard changes?' });
  const nameField = () => page.getByPlaceholder('e.g. GitHub');
  const stored = async (name: string) =>
    ((await ok('items_list')) as Summary[]).find((i) => i.name === name) ?? null;

  beforeAll(async () => {
    server = await startServer();
    await createTestVault(server, PASSWORD);
    work = (await ok('folder_create', { name: 'Work' })) as string;
    await ok('folder_create', { name: 'Spare' });
    await note('Payroll', work);
    await note('Mail', null);
    ({ browser, page } = await openUnlockedVault(server));
  });

  afterAll(async () => {
    await browser?.close();
    await server?.stop();
  });

  it('drops a selection the new view does not list and keeps one it does', async () => {
    await row('Mail').click();
    await expect.poll(() => paneTitle().textContent()).toBe('Mail');
    await nav('Work');
    await expect.poll(listTitle).toBe('Work');
    await page.getByRole('heading', { name: 'Select an item' }).waitFor();
    expect(await selected().count()).toBe(0);

    await row('Payroll').click();
    await expect.poll(() => paneTitle().textContent()).toBe('Payroll');
    await nav('All Items');
    await expect.poll(() => selected().textContent()).toContain('Payroll');
    await expect.poll(() => paneTitle().textContent()).toBe('Payroll');
  });

  it('puts an item made with Ctrl+N or the button in the folder shown', async () => {
    await nav('Work');
    await page.keyboard.press('Control+n');
    await page.getByRole('heading', { name: 'New item' }).waitFor();
    expect(await page.getByLabel('Folder', { exact: true }).inputValue()).toBe(work);
    // Only the folder it started in: leaving loses nothing, so nothing is asked.
    await nav('All Items');
    await expect.poll(listTitle).toBe('All Items');
    expect(await discard().count()).toBe(0);

    await nav('Work');
    await page.getByRole('button', { name: 'Add Item' }).click();
    await nameField().fill('Expenses');
    await page.keyboard.press('Control+s');
    await expect.poll(() => paneTitle().textContent()).toBe('Expenses');
    await row('Expenses').waitFor();
    expect((await stored('Expenses'))?.folder).toBe(work);
  });

  it('asks before selecting another item or switching views drops changes', async () => {
    await page.keyboard.press('Control+e');
    await expect.poll(() => nameField().inputValue()).toBe('Expenses');
    await nameField().fill('Expenses 2026');

    await row('Payroll').click();
    await discard().waitFor();
    await discard().getByRole('button', { name: 'Cancel' }).click();
    await discard().waitFor({ state: 'detached' });
    expect(await nameField().inputValue()).toBe('Expenses 2026');

    await nav('Favorites');
    await discard().getByRole('button', { name: 'Discard' }).click();
    await expect.poll(listTitle).toBe('Favorites');
    expect(await page.getByRole('heading', { name: 'Edit item' }).count()).toBe(0);
    expect(await selected().count()).toBe(0);
    expect(await stored('Expenses 2026')).toBeNull();

    // A new item with a name typed is asked about too.
    await nav('Work');
    await page.keyboard.press('Control+n');
    await nameField().fill('Draft');
    await row('Payroll').click();
    await discard().getByRole('button', { name: 'Discard' }).click();
    await expect.poll(() => paneTitle().textContent()).toBe('Payroll');
    expect(await stored('Draft')).toBeNull();
  });

  it('says how to move items into an empty folder', async () => {
    await nav('Spare');
    await page.getByRole('heading', { name: 'This folder is empty' }).waitFor();
    await page.getByText(`${EMPTY_FOLDER_TEXT} Ctrl+N adds a new item to it.`, { exact: true }).waitFor();
  });

  it('updates a chosen row in place instead of reading every list again', async () => {
    await nav('All Items');
    const asked: string[] = [];
    const onRequest = (req: { url(): string; postData(): string | null }) => {
      if (req.url().endsWith('/__wf/invoke')) asked.push((JSON.parse(req.postData() ?? '{}') as { cmd: string }).cmd);
    };
    page.on('request', onRequest);
    const marked = page.waitForResponse((res) => res.request().postData()?.includes('"item_mark_used"') ?? false);
    await row('Mail').click();
    await marked;
    await expect.poll(() => paneTitle().textContent()).toBe('Mail');
    await nav('Recent');
    await row('Mail').waitFor();
    page.off('request', onRequest);
    expect(asked).toContain('item_mark_used');
    expect(asked).not.toContain('items_list');
    expect(asked).not.toContain('security_report');
  });
});
