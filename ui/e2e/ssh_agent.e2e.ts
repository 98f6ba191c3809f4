// The SSH key item's agent switch against the real core: a key that reads is
// offered and withdrawn; one whose passphrase does not open it is refused.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createTestVault, expectAccessible, openUnlockedVault, startServer, uiDir } from './harness';
import type { BrowserHandle, DevServer } from './harness';

const PASSWORD = 'Quartz7-lantern-Orbit9-cactus-velvet-harbor!';
const fixtures = join(uiDir, '..', 'tests', 'fixtures', 'ssh');

function sshKey(name: string, file: string, passphrase: string) {
  return {
    itemType: 'ssh_key',
    name,
    tags: [],
    favorite: false,
    notes: '',
    fields: [
      { key: 'private_key', label: 'Private Key', kind: 'multiline', value: readFileSync(join(fixtures, file), 'utf8') },
      { key: 'passphrase', label: 'Key Passphrase', kind: 'secret', value: passphrase },
    ],
  };
}

describe('offering an SSH key to the agent', () => {
  let server: DevServer;
  let browser: BrowserHandle;
  let page: Page;
  const ids: Record<string, string> = {};

  beforeAll(async () => {
    server = await startServer();
    await createTestVault(server, PASSWORD);
    for (const [name, file, pass] of [
      ['Laptop key', 'ed25519_enc', 'correct horse'],
      ['Old key', 'ed25519_enc', 'wrong passphrase'],
    ]) {
      const made = await server.invoke('item_create', { input: sshKey(name, file, pass) });
      expect(made.error).toBeUndefined();
      ids[name] = made.ok as string;
    }
    ({ browser, page } = await openUnlockedVault(server));
  });

  afterAll(async () => {
    await browser?.close();
    await server?.stop();
  });

  const row = (name: string) => page.locator('.list-column .row', { hasText: name });
  const toggle = () => page.getByRole('switch', { name: 'Offer to the SSH agent' });

  it('offers and withdraws a key that reads', async () => {
    await row('Laptop key').click();
    await toggle().waitFor();
    expect(await toggle().isChecked()).toBe(false);
    await toggle().click();
    await expect.poll(() => toggle().isChecked()).toBe(true);
    expect((await server.invoke('ssh_agent_keys', {})).ok).toEqual({ offered: [ids['Laptop key']] });
    await expectAccessible(page, 'ssh key pane');
    await toggle().click();
    await expect.poll(() => toggle().isChecked()).toBe(false);
    expect((await server.invoke('ssh_agent_keys', {})).ok).toEqual({ offered: [] });
  });

  it('keeps the private key masked until revealed, in the pane and in the editor', async () => {
    const pem = readFileSync(join(fixtures, 'ed25519_enc'), 'utf8');
    const begin = '-----BEGIN OPENSSH PRIVATE KEY-----';
    await row('Laptop key').click();
    const pane = page.locator('.item-pane');
    await page.getByRole('button', { name: 'Reveal private key' }).waitFor();
    expect(await pane.innerText()).not.toContain(begin);
    await page.getByRole('img', { name: 'Private Key, hidden' }).waitFor();
    await page.getByRole('button', { name: 'Reveal private key' }).click();
    await expect.poll(() => pane.innerText()).toContain(begin);
    await page.getByRole('button', { name: 'Hide private key' }).click();
    await expect.poll(() => pane.innerText()).not.toContain(begin);

    await page.getByRole('button', { name: 'Edit', exact: true }).click();
    const text = page.getByLabel('Private Key', { exact: true });
    await expect.poll(() => text.inputValue()).toBe(pem);
    const security = () => text.evaluate((el) => getComputedStyle(el).getPropertyValue('-webkit-text-security'));
    expect(await security()).toBe('disc');
    await page.getByRole('button', { name: 'Reveal private key' }).click();
    await expect.poll(security).toBe('none');
    await page.getByRole('button', { name: 'Hide private key' }).click();
    await expect.poll(security).toBe('disc');
    await expectAccessible(page, 'ssh key editor');
    await page.getByRole('button', { name: 'Cancel' }).click();
  });

  it('refuses a key its passphrase does not open, and says why', async () => {
    await row('Old key').click();
    await toggle().waitFor();
    await toggle().click();
    await page.locator('.toast', { hasText: 'the passphrase does not open the private key' }).waitFor();
    expect(await toggle().isChecked()).toBe(false);
    expect((await server.invoke('ssh_agent_keys', {})).ok).toEqual({ offered: [] });
  });
});
