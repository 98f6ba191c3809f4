import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page, Response } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FAST_KDF, expectAccessible, framesDrawn, openPage, startServer } from './harness';
import type { BrowserHandle, DevServer } from './harness';

const PASSWORD = 'Quartz7-lantern-Orbit9-cactus-velvet-harbor!';

// A vault made by one run of the core, opened by the next, which starts with
// biometric unlock marked as enrolled and a lock-out already running.
describe('the lock screen as a later start finds it', () => {
  const home = mkdtempSync(join(tmpdir(), 'wf-ui-lock-'));
  let server: DevServer;
  let browser: BrowserHandle;
  let page: Page;
  let biometricAnswered: Promise<Response>;

  beforeAll(async () => {
    const first = await startServer({ home });
    expect((await first.harness('kdf', FAST_KDF)).error).toBeUndefined();
    expect((await first.invoke('vault_create', { password: PASSWORD })).error).toBeUndefined();
    await first.stop();
    writeFileSync(
      join(home, '.local/share/com.tidewell.wrenfold/settings.json'),
      JSON.stringify({ biometricEnrolled: true }),
    );

    server = await startServer({ home });
    const status = (await server.invoke('vault_status')).ok as Record<string, unknown>;
    expect(status).toMatchObject({ exists: true, unlocked: false, biometricEnrolled: true });
    // The browser starts first: on a loaded machine its start alone can take
    // seconds of the 10 s lock-out.
    ({ browser, page } = await openPage(server, {
      beforeLoad: async (p) => {
        for (let i = 0; i < 6; i++) await server.invoke('vault_unlock', { password: `wrong ${i}` });
        biometricAnswered = p.waitForResponse(
          (r) => r.url().endsWith('/__wf/invoke') && (r.request().postData() ?? '').includes('"biometric_status"'),
        );
        biometricAnswered.catch(() => {}); // a page closed early fails the test that awaits it
      },
    }));
  });

  afterAll(async () => {
    await browser?.close();
    await server?.stop();
    rmSync(home, { recursive: true, force: true });
  });

  it('counts down a lock-out that was running when it appeared, and says so once', async () => {
    const waiting = page.locator('.notice-warning', { hasText: /^Too many failed attempts\. Try again in \d+s\.$/ });
    await waiting.waitFor();
    const live = page.locator('.lock-form [role=status][aria-live=polite]');
    await expect.poll(() => live.textContent()).toMatch(/^Too many failed attempts\. Try again in ([1-9]|10)s\.$/);
    expect(await page.getByRole('textbox', { name: /^master password$/i }).isDisabled()).toBe(true);
    await expectAccessible(page, 'lock screen during a lock-out');
  });

  it('names no Touch ID while this computer has not said it supports biometric unlock', async () => {
    await page.getByText('Your vault is locked.').waitFor();
    // Once biometric_status has its answer (here: unsupported, as on Linux) and the page drew it.
    await (await biometricAnswered).finished();
    await framesDrawn(page);
    expect(await page.getByText(/Touch ID/).count()).toBe(0);
    expect(await page.locator('.divider').count()).toBe(1);
    expect(await page.getByText('This computer cannot offer biometric unlock.').count()).toBe(1);
  });
});

// Quick unlock's key is kept in memory only: after a restart the lock screen
// asks for the master password once instead of offering a prompt that cannot work.
describe('the lock screen after a restart emptied a memory-only keychain', () => {
  const home = mkdtempSync(join(tmpdir(), 'wf-ui-lock-'));
  let server: DevServer;
  let browser: BrowserHandle;
  let page: Page;

  beforeAll(async () => {
    server = await startServer({ home });
    expect((await server.harness('kdf', FAST_KDF)).error).toBeUndefined();
    expect((await server.invoke('vault_create', { password: PASSWORD })).error).toBeUndefined();
    expect((await server.harness('keychain', { accessControl: true, memoryOnly: true })).error).toBeUndefined();
    expect((await server.invoke('vault_unlock', { password: PASSWORD })).error).toBeUndefined();
    expect((await server.invoke('biometric_enroll', { masterPassword: PASSWORD })).error).toBeUndefined();
    expect((await server.invoke('vault_lock')).error).toBeUndefined();
    // What a restart leaves: the header keeps its wrap, the store is empty.
    expect((await server.harness('keychain', { items: {} })).error).toBeUndefined();
    ({ browser, page } = await openPage(server));
  });

  afterAll(async () => {
    await browser?.close();
    await server?.stop();
    rmSync(home, { recursive: true, force: true });
  });

  it('offers no prompt and says how to get it back', async () => {
    await page
      .getByText('After a restart, unlock once with your master password; system authentication then works again.')
      .waitFor();
    expect(await page.getByRole('button', { name: 'Unlock with system authentication' }).count()).toBe(0);
    await expectAccessible(page, 'lock screen after a restart');
  });
});
