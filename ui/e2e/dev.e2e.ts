// The page as `npm run dev` serves it: development React mounts every
// component twice, so state kept across that (e.g. "still mounted") must survive it.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FAST_KDF, openUnlockedVault, startServer } from './harness';
import type { BrowserHandle, DevServer } from './harness';

const PASSWORD = 'Quartz7-lantern-Orbit9-cactus-velvet-harbor!';

describe('the vault window under the development server', () => {
  let server: DevServer;
  let browser: BrowserHandle;
  let page: Page;

  beforeAll(async () => {
    server = await startServer({ vite: true });
    expect((await server.harness('kdf', FAST_KDF)).error).toBeUndefined();
    expect((await server.invoke('vault_create', { password: PASSWORD })).error).toBeUndefined();
    const created = await server.invoke('item_create', {
      input: {
        itemType: 'login',
        name: 'GitHub',
        folder: null,
        tags: [],
        favorite: false,
        fields: [{ key: 'password', label: 'Password', kind: 'secret', value: 'octo-secret-42' }],
        notes: '',
        totp: null,
      },
    });
    expect(created.error).toBeUndefined();
    ({ browser, page } = await openUnlockedVault(server, 30_000));
  });

  afterAll(async () => {
    await browser?.close();
    await server?.stop();
  });

  it('reveals a password', async () => {
    await page.locator('.list-column .row', { hasText: 'GitHub' }).click();
    const value = page.locator('.field-row', { hasText: 'Password' }).locator('.value');
    await page.getByRole('button', { name: 'Reveal password' }).click();
    await expect.poll(() => value.textContent()).toBe('octo-secret-42');
  });
});
