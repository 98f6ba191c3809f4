// The extension end to end: the real app (wrenfold-bridge --listen in a private
// runtime folder), the real native host, Debian's Chromium with the built
// extension, and test sites served through a local proxy so that pages have
// real names on the default port.
import { execFileSync, spawn } from 'node:child_process';
import type { ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import type { Server } from 'node:http';
import { createRequire } from 'node:module';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import type { BrowserContext, Frame, Page, Worker } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const repo = resolve(here, '..', '..');
export const extensionDir = resolve(repo, 'build', 'browser', 'chromium');
const bin = dirname(resolve(process.env.WF_BRIDGE ?? join(repo, 'build', 'bin', 'wrenfold-bridge')));
export const bridgeExe = join(bin, 'wrenfold-bridge');
export const hostExe = process.env.WF_BROWSER_HOST ?? join(bin, 'wrenfold-browser-host');

type Reply = { ok?: unknown; error?: unknown };

// The app: the bridge's JSON lines on stdin/stdout, and its control socket.
export class App {
  readonly events: { event: string; payload: Record<string, unknown> }[] = [];
  private readonly replies = new Map<number, (r: Reply) => void>();
  private next = 1;

  private constructor(
    readonly proc: ChildProcess,
    readonly home: string,
    readonly run: string,
  ) {
    const rl = createInterface({ input: proc.stdout! });
    rl.on('line', (line) => {
      const msg = JSON.parse(line) as Reply & { id?: number; event?: string; payload?: Record<string, unknown> };
      if (msg.event !== undefined) this.events.push({ event: msg.event, payload: msg.payload ?? {} });
      else if (msg.id !== undefined) this.replies.get(msg.id)?.(msg);
    });
  }

  static async start(): Promise<App> {
    const home = mkdtempSync(join(tmpdir(), 'wf-ext-home-'));
    // Short: a socket's path must stay under 108 bytes.
    const run = mkdtempSync('/tmp/wf-run-');
    const env: NodeJS.ProcessEnv = { ...process.env, HOME: home, XDG_RUNTIME_DIR: run };
    delete env.XDG_DATA_HOME;
    const proc = spawn(bridgeExe, ['--listen'], { env, stdio: ['pipe', 'pipe', 'inherit'] });
    const app = new App(proc, home, run);
    await app.harnessOk('kdf', { memoryKib: 65536, iterations: 2 });
    return app;
  }

  private send(msg: Record<string, unknown>): Promise<Reply> {
    const id = this.next++;
    return new Promise((done) => {
      this.replies.set(id, done);
      this.proc.stdin!.write(`${JSON.stringify({ ...msg, id })}\n`);
    });
  }

  call(cmd: string, args: Record<string, unknown> = {}): Promise<Reply> {
    return this.send({ cmd, args });
  }

  async ok<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    const r = await this.call(cmd, args);
    if (!('ok' in r)) throw new Error(`${cmd}: ${JSON.stringify(r.error)}`);
    return r.ok as T;
  }

  async harnessOk(control: string, args: Record<string, unknown> = {}): Promise<unknown> {
    const r = await this.send({ harness: control, args });
    if (!('ok' in r)) throw new Error(`${control}: ${JSON.stringify(r.error)}`);
    return r.ok;
  }

  // The approval dialogs shown so far, taken off the events.
  approvals(): Record<string, unknown>[] {
    const got = this.events.filter((e) => e.event === 'harness:dialog' && e.payload.kind === 'approval');
    this.events.splice(0, this.events.length, ...this.events.filter((e) => !got.includes(e)));
    return got.map((e) => e.payload);
  }

  async stop(): Promise<void> {
    if (this.proc.exitCode === null && this.proc.signalCode === null) {
      const ended = new Promise((done) => this.proc.once('exit', done));
      this.proc.stdin!.end();
      this.proc.kill('SIGTERM');
      await ended;
    }
    rmSync(this.home, { recursive: true, force: true });
    rmSync(this.run, { recursive: true, force: true });
  }
}

export function login(name: string, username: string, password: string, url: string, totp: string | null = null) {
  const field = (key: string, value: string, kind = 'text') => ({ key, label: key[0].toUpperCase() + key.slice(1), kind, value });
  return {
    itemType: 'login',
    name,
    tags: [],
    favorite: false,
    notes: '',
    totp,
    fields: [field('username', username), field('password', password, 'secret'), field('url', url, 'url')],
  };
}

// Pages by host name and path, served through a proxy on 127.0.0.1 that the
// browser sends every http request to.
export type Pages = Record<string, Record<string, string>>;

export async function serveSites(pages: Pages): Promise<{ proxy: string; close(): Promise<void> }> {
  const server: Server = createServer((req, res) => {
    const url = new URL(req.url ?? '/', `http://${req.headers.host}`);
    const page = pages[url.hostname]?.[url.pathname];
    if (page === undefined) {
      res.writeHead(404, { 'content-type': 'text/plain' }).end('not here');
      return;
    }
    // Drain a form's body; the pages show what they need from the query.
    req.resume();
    req.on('end', () => res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(page));
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address() as AddressInfo;
  return {
    proxy: `http://127.0.0.1:${port}`,
    close: () =>
      new Promise((done) => {
        server.close(() => done());
        server.closeAllConnections();
      }),
  };
}

export interface Browser {
  context: BrowserContext;
  worker: Worker;
  id: string;
  close(): Promise<void>;
}

// Chromium with the built extension, its native host registered in the profile.
export async function startChromium(app: App, proxy: string): Promise<Browser> {
  if (!existsSync(join(extensionDir, 'manifest.json'))) throw new Error('build the extension first: npm run build:extension');
  // The profile sits where install-browser-host puts Chromium's manifests
  // under its prefix, so that the script's own output registers the host.
  const prefix = mkdtempSync(join(tmpdir(), 'wf-ext-chromium-'));
  const profile = join(prefix, '.config', 'chromium');
  const id = readFileSync(join(repo, 'browser', 'extension-id.txt'), 'utf8').trim();
  execFileSync(join(repo, 'scripts', 'install-browser-host'), ['--prefix-dir', prefix, '--host', hostExe], { stdio: 'ignore' });
  const manifest = JSON.parse(readFileSync(join(profile, 'NativeMessagingHosts', 'app.wrenfold.browser.json'), 'utf8'));
  if (manifest.allowed_origins?.[0] !== `chrome-extension://${id}/`) throw new Error(`host manifest: ${JSON.stringify(manifest)}`);
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1000, height: 760 },
    ignoreDefaultArgs: ['--disable-extensions'],
    env: { ...process.env, HOME: app.home, XDG_RUNTIME_DIR: app.run },
    args: [
      '--headless=new',
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      `--disable-extensions-except=${extensionDir}`,
      `--load-extension=${extensionDir}`,
      `--proxy-server=${proxy}`,
      '--proxy-bypass-list=<-loopback>',
    ],
  });
  const worker = context.serviceWorkers()[0] ?? (await context.waitForEvent('serviceworker'));
  if (!worker.url().startsWith(`chrome-extension://${id}/`)) throw new Error(`unexpected extension ${worker.url()}`);
  return {
    context,
    worker,
    id,
    close: async () => {
      await context.close();
      rmSync(prefix, { recursive: true, force: true });
    },
  };
}

// The text inside the extension's closed shadow roots in a page (and its
// same-process frames), read through the DevTools protocol as page scripts
// cannot.
interface DomNode {
  nodeType: number;
  nodeName: string;
  nodeValue?: string;
  children?: DomNode[];
  shadowRoots?: DomNode[];
  contentDocument?: DomNode;
}

export async function overlayText(page: Page): Promise<string> {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { root } = (await cdp.send('DOM.getDocument', { depth: -1, pierce: true })) as { root: DomNode };
    const out: string[] = [];
    const text = (n: DomNode) => {
      if (n.nodeType === 3) out.push(n.nodeValue ?? '');
      if (n.nodeName === 'STYLE') return;
      for (const c of [...(n.children ?? []), ...(n.shadowRoots ?? [])]) text(c);
    };
    const walk = (n: DomNode) => {
      if (n.nodeName === 'WRENFOLD-OVERLAY') for (const s of n.shadowRoots ?? []) text(s);
      for (const c of [...(n.children ?? []), ...(n.shadowRoots ?? [])]) walk(c);
      if (n.contentDocument) walk(n.contentDocument);
    };
    walk(root);
    return out.join(' ').replace(/\s+/g, ' ').trim();
  } finally {
    await cdp.detach();
  }
}

// A user's click on the Wrenfold mark of a field (in the page or a frame).
export async function clickMark(page: Page, frame: Frame | Page, selector: string): Promise<void> {
  const box = await frame.locator(selector).boundingBox();
  if (box === null) throw new Error(`no ${selector}`);
  await page.mouse.click(box.x + box.width - 14, box.y + box.height / 2);
}

// A user's click on the extension's button with this text (in its closed
// shadow root), found and measured through the DevTools protocol.
export async function clickOverlayButton(page: Page, label: string): Promise<void> {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { root } = (await cdp.send('DOM.getDocument', { depth: -1, pierce: true })) as { root: DomNode & { backendNodeId: number } };
    let found: number | null = null;
    const textOf = (n: DomNode): string => (n.nodeType === 3 ? (n.nodeValue ?? '') : (n.children ?? []).map(textOf).join(''));
    const walk = (n: DomNode & { backendNodeId?: number }, inside: boolean) => {
      if (inside && n.nodeName === 'BUTTON' && textOf(n).trim() === label) found ??= n.backendNodeId ?? null;
      for (const c of n.children ?? []) walk(c, inside);
      for (const s of n.shadowRoots ?? []) walk(s, inside || n.nodeName === 'WRENFOLD-OVERLAY');
    };
    walk(root, false);
    if (found === null) throw new Error(`no button "${label}" from the extension`);
    const { model } = (await cdp.send('DOM.getBoxModel', { backendNodeId: found })) as { model: { content: number[] } };
    const [x1, y1, , , x3, y3] = model.content;
    await page.mouse.click((x1 + x3) / 2, (y1 + y3) / 2);
  } finally {
    await cdp.detach();
  }
}

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// Serious or critical accessibility violations on an extension page. axe goes
// in through the DevTools protocol: the extension's policy refuses inline scripts.
export async function accessibilityViolations(page: Page): Promise<string[]> {
  await page.evaluate(axeSource);
  return page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run: (ctx: Document) => Promise<{ violations: { id: string; impact: string; nodes: { target: unknown }[] }[] }> } }).axe;
    const r = await axe.run(document);
    return r.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => JSON.stringify(n.target)).join(', ')}`);
  });
}
