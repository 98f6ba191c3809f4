import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FAST_KDF, expectAccessible, openUnlockedVault, startServer } from './harness';
import type { BrowserHandle, DevServer } from './harness';

const PASSWORD = 'Quartz7-lantern-Orbit9-cactus-velvet-harbor!';
const SECRET = 'Trellis-4-marble-Quill';

describe('keyboard shortcuts in the vault window', () => {
  let server: DevServer;
  let browser: BrowserHandle;
  let page: Page;

  const clipboard = async () => ((await server.harness('clipboard')).ok as { text: string | null }).text;
  const opened = async () => (await server.harness('opened')).ok as string[];
  const toast = (text: string) => page.locator('.toast', { hasText: text }).first();
  const paneTitle = () => page.locator('.detail-column h1').first();
  const row = (name: string) => page.locator('.list-column .row', { hasText: name });
  const focusedTag = () => page.evaluate(() => document.activeElement?.tagName ?? '');
  const inDialog = () => page.evaluate(() => document.activeElement?.closest('[role="dialog"]') !== null);
  const login = (name: string, fields: [string, string, string, string][], totp: string | null) =>
    server.invoke('item_create', {
      input: {
        itemType: 'login',
        name,
        folder: null,
        tags: [],
        favorite: false,
        fields: fields.map(([key, label, kind, value]) => ({ key, label, kind, value })),
        notes: '',
        totp,
      },
    });

  beforeAll(async () => {
    server = await startServer();
    expect((await server.harness('kdf', FAST_KDF)).error).toBeUndefined();
    expect((await server.invoke('vault_create', { password: PASSWORD })).error).toBeUndefined();
    const set = await server.invoke('settings_set', {
      settings: { autoLockSecs: 3600, lockOnBlur: false, clipboardClearSecs: 30, keepPasswordHistory: true },
    });
    expect(set.error).toBeUndefined();
    const full = await login(
      'Harbour',
      [
        ['username', 'Username', 'text', 'skipper'],
        ['password', 'Password', 'secret', SECRET],
        ['url', 'Website', 'url', 'https://harbour.example/login'],
      ],
      'JBSWY3DPEHPK3PXP',
    );
    expect(full.error).toBeUndefined();
    expect((await login('Bare', [['password', 'Password', 'secret', 'only-this']], null)).error).toBeUndefined();
    ({ browser, page } = await openUnlockedVault(server));
  });

  afterAll(async () => {
    await browser?.close();
    await server?.stop();
  });

  it('copies, opens and edits the selected item through the core', async () => {
    await row('Harbour').click();
    await expect.poll(() => paneTitle().textContent()).toBe('Harbour');

    await page.keyboard.press('Control+b');
    await expect.poll(clipboard).toBe('skipper');
    await toast('Copied. Clipboard clears in 30s.').waitFor();
    await page.keyboard.press('Control+c');
    await expect.poll(clipboard).toBe(SECRET);
    await page.keyboard.press('Control+t');
    await expect.poll(clipboard).toMatch(/^\d{6}$/);
    await page.keyboard.press('Control+u');
    await expect.poll(opened).toContain('https://harbour.example/login');

    // Selected text: Ctrl+C is the browser's copy, not the password.
    await page.keyboard.press('Control+b');
    await expect.poll(clipboard).toBe('skipper');
    await page.evaluate(() => {
      const value = document.querySelector('.detail-column .value.selectable');
      if (value) window.getSelection()?.selectAllChildren(value);
    });
    expect(await page.evaluate(() => window.getSelection()?.toString() ?? '')).not.toBe('');
    await page.keyboard.press('Control+c');
    await new Promise((r) => setTimeout(r, 300));
    expect(await clipboard()).toBe('skipper');
    await page.evaluate(() => window.getSelection()?.removeAllRanges());

    await page.keyboard.press('Control+e');
    await page.getByRole('heading', { name: 'Edit item' }).waitFor();
  });

  it('saves with Ctrl+S and asks before Escape discards a change', async () => {
    const name = page.getByPlaceholder('e.g. GitHub');
    await expect.poll(() => name.inputValue()).toBe('Harbour');
    // Unchanged: Escape leaves at once.
    await page.keyboard.press('Escape');
    await expect.poll(() => paneTitle().textContent()).toBe('Harbour');

    await page.keyboard.press('Control+e');
    await expect.poll(() => name.inputValue()).toBe('Harbour');
    await name.fill('Harbour Office');
    await page.keyboard.press('Escape');
    const confirm = page.getByRole('dialog', { name: 'Discard changes?' });
    await confirm.waitFor();
    // Escape closes the question, not the editor.
    await page.keyboard.press('Escape');
    await confirm.waitFor({ state: 'detached' });
    expect(await name.inputValue()).toBe('Harbour Office');
    await page.keyboard.press('Escape');
    await confirm.getByRole('button', { name: 'Discard' }).click();
    await expect.poll(() => paneTitle().textContent()).toBe('Harbour');
    expect(await page.getByRole('heading', { name: 'Edit item' }).count()).toBe(0);

    await page.keyboard.press('Control+e');
    await expect.poll(() => name.inputValue()).toBe('Harbour');
    await name.fill('Harbour Office');
    // The stored authenticator is checked before a save, as with the button.
    await page.locator('.totp-preview .totp-code').waitFor();
    await page.keyboard.press('Control+s');
    await expect.poll(() => paneTitle().textContent()).toBe('Harbour Office');
    await row('Harbour Office').waitFor();
  });

  it('says so when the item has no such value, and leaves the clipboard alone', async () => {
    await row('Bare').click();
    await expect.poll(() => paneTitle().textContent()).toBe('Bare');
    const before = await clipboard();
    await page.keyboard.press('Control+b');
    await toast('This item has no user name.').waitFor();
    await page.keyboard.press('Control+t');
    await toast('This item has no one-time code.').waitFor();
    await page.keyboard.press('Control+u');
    await toast('This item has no website.').waitFor();
    expect(await clipboard()).toBe(before);
  });

  it('types a slash in the search box and focuses it from elsewhere', async () => {
    const search = page.getByRole('searchbox', { name: 'Search vault' });
    await row('Bare').click();
    await page.keyboard.press('/');
    await expect.poll(() => search.evaluate((el) => el === document.activeElement)).toBe(true);
    await page.keyboard.type('a/b?');
    expect(await search.inputValue()).toBe('a/b?');
    expect(await page.getByRole('dialog').count()).toBe(0);
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');
    await expect.poll(() => focusedTag()).not.toBe('INPUT');
  });

  it('lists every shortcut in a sheet on ?, traps focus and gives it back', async () => {
    await row('Bare').click();
    const from = await page.evaluate(() => document.activeElement?.textContent ?? '');
    await page.keyboard.press('?');
    const sheet = page.getByRole('dialog', { name: 'Keyboard shortcuts' });
    await sheet.waitFor();
    for (const keys of ['/', 'Ctrl+B', 'Ctrl+C', 'Ctrl+T', 'Ctrl+U', 'Ctrl+E', 'Ctrl+S', 'Escape', '?']) {
      expect(await sheet.locator('kbd', { hasText: new RegExp(`^${keys.replace(/[?+/]/g, '\\$&')}$`) }).count()).toBe(1);
    }
    expect(await inDialog()).toBe(true);
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press('Tab');
      expect(await inDialog()).toBe(true);
    }
    // Item shortcuts are off while it is open.
    const before = await clipboard();
    await page.keyboard.press('Control+c');
    expect(await clipboard()).toBe(before);
    await expectAccessible(page, 'shortcuts-sheet');
    await page.keyboard.press('Escape');
    await sheet.waitFor({ state: 'detached' });
    expect(await page.evaluate(() => document.activeElement?.textContent ?? '')).toBe(from);
  });
});
