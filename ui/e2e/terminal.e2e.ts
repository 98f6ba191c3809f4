// Settings -> Terminal against the real core serving the control socket, with
// wrenfold-cli asking for access and the approval answered by the harness.
import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createTestVault, expectAccessible, openUnlockedVault, startServer, uiDir } from './harness';
import type { BrowserHandle, DevServer } from './harness';

const PASSWORD = 'Quartz7-lantern-Orbit9-cactus-velvet-harbor!';
const SECRET = 'Tm4!vQ9#rZ2$kW7@xL5&pN8';
const bridge = resolve(process.env.WF_BRIDGE ?? join(uiDir, '..', 'build', 'bin', 'wrenfold-bridge'));
const cliPath = join(dirname(bridge), 'wrenfold-cli');

describe('terminal access in settings', () => {
  const run = mkdtempSync(join(tmpdir(), 'wf-run-'));
  let server: DevServer;
  let browser: BrowserHandle;
  let page: Page;

  const cli = (...args: string[]) =>
    new Promise<{ code: number; out: string }>((done) => {
      execFile(cliPath, args, { env: { ...process.env, XDG_RUNTIME_DIR: run } }, (err, out) =>
        done({ code: err ? Number(err.code) : 0, out }),
      );
    });

  beforeAll(async () => {
    server = await startServer({ env: { WF_BRIDGE_ARGS: '--listen', XDG_RUNTIME_DIR: run } });
    await createTestVault(server, PASSWORD);
    const made = await server.invoke('item_create', {
      input: {
        itemType: 'login',
        name: 'GitHub',
        tags: [],
        favorite: false,
        notes: '',
        fields: [
          { key: 'username', label: 'Username', kind: 'text', value: 'alice' },
          { key: 'password', label: 'Password', kind: 'secret', value: SECRET },
        ],
      },
    });
    expect(made.error).toBeUndefined();
    ({ browser, page } = await openUnlockedVault(server));
  });

  afterAll(async () => {
    await browser?.close();
    await server?.stop();
    rmSync(run, { recursive: true, force: true });
  });

  it('lists the allowed program and what it took, and revokes it', async () => {
    await page.locator('.sidebar .nav-entry', { has: page.getByText('Settings', { exact: true }) }).click();
    await page.getByRole('tab', { name: 'Terminal' }).click();
    await page.getByText('No program is allowed right now.').waitFor();
    await page.getByText('Nothing yet.').waitFor();

    expect((await server.harness('dialogs', { answers: [true] })).error).toBeUndefined();
    expect(await cli('show', 'GitHub', '--field', 'password')).toEqual({ code: 0, out: `${SECRET}\n` });
    // The section reads again when shown; leave and come back.
    await page.getByRole('tab', { name: 'About' }).click();
    await page.getByRole('tab', { name: 'Terminal' }).click();
    const allowed = page.getByRole('list', { name: 'Allowed programs' });
    await allowed.getByText('wrenfold-cli', { exact: true }).waitFor();
    const log = page.getByRole('list', { name: 'Access log' });
    await log.getByText('GitHub — password shown').waitFor();
    expect(await page.getByText(SECRET).count()).toBe(0);
    await expectAccessible(page, 'terminal access settings');

    await page.getByRole('button', { name: 'Revoke wrenfold-cli' }).click();
    await page.getByText('No program is allowed right now.').waitFor();
    // Revoked: the next request asks again, and unanswered it is denied.
    expect((await cli('show', 'GitHub')).code).toBe(4);
    // The log stays until the app ends.
    await log.getByText('GitHub — password shown').waitFor();
  });
});
