// Starts the dev server (real bridge, temporary HOME) and a headless Chromium.
import { spawn } from 'node:child_process';
import type { ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import type { BrowserContext, Page } from 'playwright-core';
import { expect } from 'vitest';

const here = dirname(fileURLToPath(import.meta.url));
export const uiDir = resolve(here, '..');
export const artifactsDir = resolve(uiDir, '..', 'artifacts');

export interface DevServer {
  url: string;
  token: string;
  home: string;
  proc: ChildProcess;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<{ ok?: unknown; error?: unknown }>;
  harness(control: string, args?: Record<string, unknown>): Promise<{ ok?: unknown; error?: unknown }>;
  stop(): Promise<void>;
}

// home: a HOME of the caller's that is kept after the server stops (so a second
// server can start on the same vault); otherwise a throw-away one. env: more
// variables for the server and the bridge it starts (e.g. a PATH with a scripted curl).
// vite: serve the sources through Vite as `npm run dev` does (development React,
// StrictMode's double mount) instead of the built bundle.
export async function startServer(
  opts: { home?: string; env?: Record<string, string>; vite?: boolean } = {},
): Promise<DevServer> {
  const env = { ...process.env, ...opts.env };
  if (opts.home) env.WF_DEV_HOME = opts.home;
  else delete env.WF_DEV_HOME;
  const serverArgs = [join(uiDir, 'dev', 'server.mjs'), ...(opts.vite ? ['--vite'] : [])];
  const proc = spawn(process.execPath, serverArgs, {
    cwd: uiDir,
    env,
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const first = await new Promise<string>((done, fail) => {
    const rl = createInterface({ input: proc.stdout! });
    rl.once('line', done);
    proc.once('exit', (code) => fail(new Error(`dev server exited with ${code}`)));
  });
  const info = JSON.parse(first) as { url: string; token: string; home: string };
  const post = async (path: string, body: unknown) => {
    const res = await fetch(new URL(path, info.url), {
      method: 'POST',
      headers: { 'content-type': 'application/json', 'x-wf-token': info.token },
      body: JSON.stringify(body),
    });
    return (await res.json()) as { ok?: unknown; error?: unknown };
  };
  return {
    ...info,
    proc,
    invoke: (cmd, args = {}) => post('/__wf/invoke', { cmd, args }),
    harness: (control, args = {}) => post('/__wf/harness', { control, args }),
    stop: () =>
      new Promise<void>((done) => {
        if (proc.exitCode !== null) return done();
        proc.once('exit', () => done());
        proc.kill('SIGTERM');
      }),
  };
}

export interface BrowserHandle {
  context: BrowserContext;
  profile: string;
  close(): Promise<void>;
}

export async function startBrowser(): Promise<BrowserHandle> {
  const profile = mkdtempSync(join(tmpdir(), 'wf-ui-chromium-'));
  // A fresh profile per run; playwright passes it as --user-data-dir.
  const context = await chromium.launchPersistentContext(profile, {
    viewport: { width: 1280, height: 900 },
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  return {
    context,
    profile,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

const require = createRequire(import.meta.url);
const axePath = require.resolve('axe-core/axe.min.js');

// No serious or critical accessibility violation on what is on screen now.
export async function expectAccessible(page: Page, name: string): Promise<void> {
  await page.addScriptTag({ path: axePath });
  const violations = await page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run: (ctx: Document) => Promise<{ violations: { id: string; impact: string; nodes: { target: unknown }[] }[] }> } }).axe;
    const r = await axe.run(document);
    return r.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => JSON.stringify(n.target)).join(', ')}`);
  });
  expect(violations, `accessibility on ${name}`).toEqual([]);
}

// Resolves once the page has drawn two frames: a layout change is on screen.
export async function framesDrawn(page: Page): Promise<void> {
  await page.evaluate(
    () => new Promise<void>((done) => requestAnimationFrame(() => requestAnimationFrame(() => done()))),
  );
}

// Screenshots at both layouts; the page is left at the wide size.
export async function screenshots(page: Page, name: string): Promise<void> {
  mkdirSync(artifactsDir, { recursive: true });
  await page.setViewportSize({ width: 700, height: 900 });
  await framesDrawn(page);
  await expectAccessible(page, `${name} (narrow)`);
  await page.screenshot({ path: join(artifactsDir, `ui-${name}-700.png`) });
  await page.setViewportSize({ width: 1280, height: 900 });
  await framesDrawn(page);
  await expectAccessible(page, `${name} (wide)`);
  await page.screenshot({ path: join(artifactsDir, `ui-${name}-1280.png`) });
}

// Cheap key derivation so that unlock attempts take milliseconds.
export const FAST_KDF = { memoryKib: 65536, iterations: 2 };

// A browser on the served page; a page error fails the test that caused it.
// `beforeLoad` runs once the browser is up, before the page is asked for.
export async function openPage(
  server: DevServer,
  opts: { timeoutMs?: number; beforeLoad?: (page: Page) => Promise<void> } = {},
): Promise<{ browser: BrowserHandle; page: Page }> {
  const browser = await startBrowser();
  const page = browser.context.pages()[0] ?? (await browser.context.newPage());
  if (opts.timeoutMs !== undefined) page.setDefaultTimeout(opts.timeoutMs);
  page.on('pageerror', (e) => {
    throw e;
  });
  await opts.beforeLoad?.(page);
  await page.goto(server.url);
  return { browser, page };
}

// The served page once the unlocked vault window shows.
export async function openUnlockedVault(
  server: DevServer,
  timeoutMs = 15_000,
): Promise<{ browser: BrowserHandle; page: Page }> {
  const opened = await openPage(server, { timeoutMs });
  await opened.page.getByRole('button', { name: 'Lock Vault' }).waitFor();
  return opened;
}

// A new vault on the server with cheap key derivation, left unlocked and set
// not to lock on its own while a test runs.
export async function createTestVault(server: DevServer, password: string): Promise<void> {
  const steps: [string, () => ReturnType<DevServer['invoke']>][] = [
    ['kdf', () => server.harness('kdf', FAST_KDF)],
    ['vault_create', () => server.invoke('vault_create', { password })],
    [
      'settings_set',
      () =>
        server.invoke('settings_set', {
          settings: { autoLockSecs: 3600, lockOnBlur: false, clipboardClearSecs: 30, keepPasswordHistory: true },
        }),
    ],
  ];
  for (const [name, step] of steps) {
    const r = await step();
    if (r.error !== undefined) throw new Error(`${name}: ${JSON.stringify(r.error)}`);
  }
}

// createTestVault, then the CSV file at `csv` imported through the preview;
// answers the commit's {imported, failed}.
export async function importedTestVault(server: DevServer, password: string, csv: string): Promise<unknown> {
  await createTestVault(server, password);
  const steps: [string, () => ReturnType<DevServer['invoke']>][] = [
    ['dialogs', () => server.harness('dialogs', { answers: [csv] })],
    ['import_preview', () => server.invoke('import_preview')],
    ['import_commit', () => server.invoke('import_commit', { folderName: null })],
  ];
  let last: unknown = null;
  for (const [name, step] of steps) {
    const r = await step();
    if (r.error !== undefined) throw new Error(`${name}: ${JSON.stringify(r.error)}`);
    last = r.ok;
  }
  return last;
}
