import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FAST_KDF, screenshots, startBrowser, startServer } from './harness';
import type { BrowserHandle, DevServer } from './harness';

const PASSWORD = 'Quartz7-lantern-Orbit9-cactus-velvet-harbor!';

describe('onboarding, lock and unlock against the real core', () => {
  let server: DevServer;
  let browser: BrowserHandle;
  let page: Page;

  beforeAll(async () => {
    server = await startServer();
    expect((await server.harness('kdf', FAST_KDF)).error).toBeUndefined();
    browser = await startBrowser();
    page = browser.context.pages()[0] ?? (await browser.context.newPage());
    page.on('pageerror', (e) => {
      throw e;
    });
    await page.goto(server.url);
  });

  afterAll(async () => {
    await browser?.close();
    await server?.stop();
  });

  it('walks through onboarding and creates the vault', async () => {
    await expect.poll(() => page.title()).toBe('Wrenfold');
    await page.getByRole('heading', { name: 'Create your vault' }).waitFor();
    await page.getByText('Step 1 of 3').waitFor();
    // Suggestion: seven words from the generator, 77 bits.
    await page.getByText('77 bits', { exact: true }).waitFor();
    const suggestion = (await page.locator('.passphrase').textContent()) ?? '';
    expect(suggestion.split('-')).toHaveLength(7);
    await page.getByText(/runs at 256 MiB on this device\./).waitFor({ timeout: 120_000 });
    await page.getByRole('button', { name: 'What does this number mean?' }).click();
    await page.getByText(/at 256 MiB of memory and \d+ iterations, measured at about \d+\.\ds on this device/).waitFor();
    await page.getByText(', to roughly 96 at a time on a 24 GB card', { exact: false }).waitFor();

    const master = page.getByRole('textbox', { name: 'MASTER PASSWORD', exact: true });
    const confirm = page.getByRole('textbox', { name: 'CONFIRM MASTER PASSWORD' });
    const create = page.getByRole('button', { name: 'Create vault' });

    // A weak password: warning, comparison, no creation.
    await master.fill('password1234');
    await page.getByText(/This is too weak to protect a vault/).waitFor();
    await page.getByText(/The suggested passphrase is (astronomically|about .*×) harder to guess than this/).waitFor();
    await confirm.fill('password1235');
    await page.getByText('The two entries do not match.').waitFor();
    await expect.poll(() => create.isDisabled()).toBe(true);
    await page.getByRole('button', { name: 'Reveal master password' }).click();
    expect(await master.getAttribute('type')).toBe('text');
    await screenshots(page, 'onboarding-create');

    // Using the suggestion fills both fields and compares as equal.
    await page.getByRole('button', { name: 'Use this passphrase' }).click();
    expect(await master.inputValue()).toBe(suggestion);
    expect(await confirm.inputValue()).toBe(suggestion);
    await page.getByText('As strong as the suggested passphrase.').waitFor();

    // Our own password, strong enough; the checkbox is the last gate.
    await master.fill(PASSWORD);
    await confirm.fill(PASSWORD);
    await expect.poll(() => page.getByText(/too weak/).count()).toBe(0);
    expect(await create.isDisabled()).toBe(true);
    await page.getByRole('checkbox').check();
    await expect.poll(() => create.isDisabled()).toBe(false);
    // Enter in the confirmation field creates the vault.
    await confirm.press('Enter');
    await page.getByRole('heading', { name: 'Recovery sheet', exact: true }).waitFor({ timeout: 60_000 });
    const status = (await server.invoke('vault_status')).ok as { exists: boolean; unlocked: boolean };
    expect(status).toMatchObject({ exists: true, unlocked: true });
  });

  it('shows the recovery sheet and copes with saving it', async () => {
    await page.getByText('Step 2 of 3').waitFor();
    await page.getByText(/\.local\/share\/com\.tidewell\.wrenfold\/vaults\/default/).waitFor();
    await screenshots(page, 'onboarding-recovery');
    await page.getByRole('button', { name: 'Save sheet…' }).click();
    const saved = page.getByText(/^Saved to .*\. Print it from there\.$/);
    const failed = page.getByText('Something went wrong.');
    await expect.poll(async () => (await saved.count()) + (await failed.count())).toBe(1);
    await page.getByRole('button', { name: 'Continue' }).click();
  });

  it('finishes onboarding, goes back and forth, opens the vault', async () => {
    await page.getByRole('heading', { name: 'Your vault is ready' }).waitFor();
    await page.getByText('Press Ctrl+N, or use the Generator to make a strong one.').waitFor();
    await screenshots(page, 'onboarding-done');
    await page.getByRole('button', { name: '← Back' }).click();
    await page.getByRole('heading', { name: 'Recovery sheet', exact: true }).waitFor();
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByRole('button', { name: 'Open my vault' }).click();
    await page.getByRole('heading', { name: 'Your vault is open' }).waitFor();
    await screenshots(page, 'vault-empty');
  });

  it('locks from the page and unlocks by keyboard after a wrong password', async () => {
    await page.getByRole('button', { name: 'Lock' }).click();
    await page.getByText('Your vault is locked.').waitFor();
    const field = page.getByRole('textbox', { name: 'MASTER PASSWORD', exact: true });
    await expect.poll(() => field.evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await page.getByRole('button', { name: 'Unlock Vault' }).isDisabled()).toBe(true);
    await screenshots(page, 'lock');

    await page.keyboard.type('not the password');
    await page.keyboard.press('Enter');
    await page.getByText('That master password did not unlock the vault.').waitFor();
    expect(await field.getAttribute('aria-invalid')).toBe('true');
    expect(await field.inputValue()).toBe('');
    await screenshots(page, 'lock-wrong-password');

    // Keyboard only: the field has focus back, Tab reaches the reveal toggle.
    await expect.poll(() => field.evaluate((el) => el === document.activeElement)).toBe(true);
    await page.keyboard.type(PASSWORD);
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe(
      'Reveal master password',
    );
    await page.keyboard.press('Enter');
    expect(await field.getAttribute('type')).toBe('text');
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('Unlock Vault');
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'Your vault is open' }).waitFor();
  });

  it('follows a lock that the page did not ask for, with its reason', async () => {
    const settings = (await server.invoke('settings_get')).ok as Record<string, unknown>;
    expect((await server.invoke('settings_set', { settings: { ...settings, lockOnBlur: true } })).error).toBeUndefined();
    await server.harness('window', { event: 'focus_lost' });
    await page.getByText('Locked when Wrenfold lost focus.').waitFor();

    await page.getByRole('textbox', { name: 'MASTER PASSWORD', exact: true }).fill(PASSWORD);
    await page.getByRole('button', { name: 'Unlock Vault' }).click();
    await page.getByRole('heading', { name: 'Your vault is open' }).waitFor();

    // A manual lock from elsewhere arrives as the event only.
    await server.invoke('vault_lock');
    await page.getByText('Your vault is locked.').waitFor();
  });

  it('waits out a lock-out before the form can be used again', async () => {
    const field = page.getByRole('textbox', { name: 'MASTER PASSWORD', exact: true });
    const unlock = page.getByRole('button', { name: 'Unlock Vault' });
    // Five failures are free; the sixth starts a 10 s lock-out.
    for (let i = 0; i < 6; i++) {
      await field.fill(`wrong guess ${i}`);
      await unlock.click();
      // Done when the field is usable and emptied again.
      await expect
        .poll(async () => !(await field.isDisabled()) && (await field.inputValue()) === '', {
          timeout: 15_000,
        })
        .toBe(true);
      await page.getByText('That master password did not unlock the vault.').waitFor();
    }
    await field.fill('one more guess');
    await unlock.click();
    const waiting = page.getByText(/^Too many failed attempts\. Try again in (\d+)s\.$/);
    await waiting.waitFor();
    expect(await field.isDisabled()).toBe(true);
    expect(await field.getAttribute('aria-invalid')).toBeNull();
    await screenshots(page, 'lock-countdown');
    const first = Number((await waiting.textContent())!.match(/(\d+)s/)![1]);
    expect(first).toBeGreaterThanOrEqual(1);
    expect(first).toBeLessThanOrEqual(10);
    await expect.poll(async () => {
      const t = await waiting.textContent().catch(() => null);
      return t === null ? 0 : Number(t.match(/(\d+)s/)![1]);
    }, { timeout: 5000 }).toBeLessThan(first);
    await waiting.waitFor({ state: 'detached', timeout: 15_000 });
    expect(await field.isDisabled()).toBe(false);
    await field.fill(PASSWORD);
    await field.press('Enter');
    await page.getByRole('heading', { name: 'Your vault is open' }).waitFor();
  });
});
