// Settings -> Terminal against the real core serving the control socket, with
// wrenfold-cli asking for access and the approval answered by the harness.
import { execFile } from 'node:child_process';
import { generateKeyPairSync, randomBytes, sign } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import { connect } from 'node:net';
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

  // One signed request on the control socket, as the browser extension sends it.
  const browserRequest = (args: Record<string, string>) =>
    new Promise<{ ok?: Record<string, string>; error?: { code: string } }>((done, fail) => {
      const socket = connect(join(run, 'wrenfold', 'control.sock'));
      const body = Buffer.from(JSON.stringify({ v: 1, cmd: 'browser', args }));
      const head = Buffer.alloc(4);
      head.writeUInt32BE(body.length);
      let got = Buffer.alloc(0);
      socket.on('data', (d) => {
        got = Buffer.concat([got, d]);
        if (got.length >= 4 && got.length >= 4 + got.readUInt32BE(0)) {
          socket.end();
          done(JSON.parse(got.subarray(4, 4 + got.readUInt32BE(0)).toString()));
        }
      });
      socket.on('error', fail);
      socket.write(Buffer.concat([head, body]));
    });

  it('lists a paired browser and removes it', async () => {
    const keys = generateKeyPairSync('ed25519');
    const publicKey = keys.publicKey.export({ format: 'der', type: 'spki' }).subarray(-32).toString('base64');
    const signed = (cmd: string, pairing: string, args: Record<string, string>) => {
      const payload = JSON.stringify({ cmd, args, ts: Date.now(), nonce: randomBytes(16).toString('hex') });
      const sig = sign(null, Buffer.from(`wrenfold-browser-v1\n${payload}`), keys.privateKey).toString('base64');
      return { pairing, key: publicKey, payload, sig };
    };
    expect((await server.harness('dialogs', { answers: [true] })).error).toBeUndefined();
    const started = await browserRequest(signed('pair_start', '', { name: 'Chromium on e2e' }));
    const pairing = started.ok?.pairing ?? '';
    expect(pairing).toHaveLength(32);

    await page.getByRole('tab', { name: 'About' }).click();
    await page.getByRole('tab', { name: 'Terminal' }).click();
    const browsers = page.getByRole('list', { name: 'Paired browsers' });
    await browsers.getByText('Chromium on e2e', { exact: true }).waitFor();
    await browsers.getByText(started.ok?.phrase ?? '-', { exact: false }).waitFor();
    await expectAccessible(page, 'paired browsers');

    await page.getByRole('button', { name: 'Remove Chromium on e2e' }).click();
    await page.getByText('No browser is paired.').waitFor();
    expect((await browserRequest(signed('status', pairing, {}))).error?.code).toBe('unpaired');
  });
});
