// Development server: runs wrenfold-bridge in a throw-away HOME and relays
// commands and events between it and the page, on loopback only, guarded by
// a random token. `--vite` serves the sources through Vite; otherwise dist/.
//
// On start it prints one JSON line: {"url", "token", "home"}. Test-only
// control: POST /__wf/harness {control, args} with the token (e.g. dialogs).
import { spawn } from 'node:child_process';
import { randomBytes, timingSafeEqual } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve, sep } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const uiDir = resolve(here, '..');
const repo = resolve(uiDir, '..');
const args = process.argv.slice(2);
const useVite = args.includes('--vite');
const portArg = args.find((a) => a.startsWith('--port='));
const port = portArg ? Number(portArg.slice(7)) : 0;
const bridgePath = process.env.WF_BRIDGE || join(repo, 'build', 'bin', 'wrenfold-bridge');
const distDir = join(uiDir, 'dist');
const keepHome = process.env.WF_DEV_HOME;

if (!existsSync(bridgePath)) {
  console.error(`wrenfold-bridge not found at ${bridgePath}; build it or set WF_BRIDGE`);
  process.exit(1);
}

const token = randomBytes(32).toString('hex');
const home = keepHome || mkdtempSync(join(tmpdir(), 'wf-ui-home-'));

const env = { ...process.env, HOME: home };
delete env.XDG_DATA_HOME;
// WF_BRIDGE_ARGS: the bridge's own arguments (--listen serves the control socket).
const bridgeArgs = (process.env.WF_BRIDGE_ARGS || '').split(' ').filter(Boolean);
const bridge = spawn(bridgePath, bridgeArgs, { env, stdio: ['pipe', 'pipe', 'inherit'] });

let nextId = 1;
const pending = new Map();
const streams = new Set();

createInterface({ input: bridge.stdout }).on('line', (line) => {
  let msg;
  try {
    msg = JSON.parse(line);
  } catch {
    return;
  }
  if (typeof msg.event === 'string') {
    const data = `data: ${JSON.stringify({ event: msg.event, payload: msg.payload ?? null })}\n\n`;
    for (const res of streams) res.write(data);
    return;
  }
  const waiter = pending.get(msg.id);
  if (!waiter) return;
  pending.delete(msg.id);
  waiter(msg);
});

let stopping = false;
bridge.on('exit', (code) => {
  for (const waiter of pending.values()) waiter({ error: 'the core has stopped' });
  pending.clear();
  if (!stopping) {
    console.error(`wrenfold-bridge exited with ${code}`);
    shutdown(1);
  }
});

function send(message) {
  return new Promise((done) => {
    const id = nextId++;
    pending.set(id, done);
    bridge.stdin.write(JSON.stringify({ ...message, id }) + '\n');
  });
}

function tokenOk(given) {
  if (typeof given !== 'string') return false;
  const a = Buffer.from(given);
  const b = Buffer.from(token);
  return a.length === b.length && timingSafeEqual(a, b);
}

let serverPort = 0;
// Only our own loopback origin: refuses DNS-rebinding hosts and cross-site posts.
function hostOk(req) {
  const host = req.headers.host;
  return host === `127.0.0.1:${serverPort}` || host === `localhost:${serverPort}`;
}

function readBody(req, limit = 1 << 20) {
  return new Promise((done, fail) => {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size > limit) {
        fail(new Error('too large'));
        req.destroy();
        return;
      }
      chunks.push(c);
    });
    req.on('end', () => done(Buffer.concat(chunks).toString('utf8')));
    req.on('error', fail);
  });
}

function json(res, status, value) {
  res.writeHead(status, { 'content-type': 'application/json', 'cache-control': 'no-store' });
  res.end(JSON.stringify(value));
}

function withToken(html) {
  return html.replace('<head>', `<head>\n    <meta name="wf-dev-token" content="${token}" />`);
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

let vite = null;
if (useVite) {
  const { createServer: createVite } = await import('vite');
  vite = await createVite({
    root: uiDir,
    server: { middlewareMode: true, hmr: false },
    appType: 'custom',
  });
}

async function relay(req, res, url) {
  if (req.method === 'GET' && url.pathname === '/__wf/events') {
    if (!tokenOk(url.searchParams.get('token'))) return json(res, 403, { error: 'forbidden' });
    res.writeHead(200, {
      'content-type': 'text/event-stream',
      'cache-control': 'no-store',
      connection: 'keep-alive',
    });
    res.write(': connected\n\n');
    streams.add(res);
    req.on('close', () => streams.delete(res));
    return;
  }
  if (req.method !== 'POST') return json(res, 405, { error: 'method not allowed' });
  if (!tokenOk(req.headers['x-wf-token'])) return json(res, 403, { error: 'forbidden' });
  if (!(req.headers['content-type'] ?? '').startsWith('application/json')) {
    return json(res, 415, { error: 'json only' });
  }
  let body;
  try {
    body = JSON.parse(await readBody(req));
  } catch {
    return json(res, 400, { error: 'bad request' });
  }
  const argsObj = body && typeof body.args === 'object' && body.args !== null ? body.args : {};
  if (url.pathname === '/__wf/invoke' && typeof body?.cmd === 'string') {
    const reply = await send({ cmd: body.cmd, args: argsObj });
    return json(res, 200, 'ok' in reply ? { ok: reply.ok } : { error: reply.error });
  }
  if (url.pathname === '/__wf/harness' && typeof body?.control === 'string') {
    const reply = await send({ harness: body.control, args: argsObj });
    return json(res, 200, 'ok' in reply ? { ok: reply.ok } : { error: reply.error });
  }
  return json(res, 404, { error: 'not found' });
}

async function serveStatic(req, res, url) {
  let path = decodeURIComponent(url.pathname);
  if (path === '/') path = '/index.html';
  const file = normalize(join(distDir, path));
  if (!file.startsWith(distDir + sep) || !existsSync(file)) {
    res.writeHead(404);
    res.end();
    return;
  }
  let data = readFileSync(file);
  if (file.endsWith('.html')) data = Buffer.from(withToken(data.toString('utf8')));
  res.writeHead(200, {
    'content-type': TYPES[extname(file)] ?? 'application/octet-stream',
    'cache-control': 'no-store',
  });
  res.end(data);
}

const server = createServer(async (req, res) => {
  try {
    if (!hostOk(req)) {
      res.writeHead(421);
      res.end();
      return;
    }
    const url = new URL(req.url ?? '/', `http://${req.headers.host}`);
    if (url.pathname.startsWith('/__wf/')) return await relay(req, res, url);
    if (vite) {
      if (url.pathname === '/' || url.pathname === '/index.html') {
        const html = await vite.transformIndexHtml(
          url.pathname,
          readFileSync(join(uiDir, 'index.html'), 'utf8'),
        );
        res.writeHead(200, { 'content-type': TYPES['.html'], 'cache-control': 'no-store' });
        res.end(withToken(html));
        return;
      }
      vite.middlewares(req, res, () => {
        res.writeHead(404);
        res.end();
      });
      return;
    }
    await serveStatic(req, res, url);
  } catch (e) {
    if (!res.headersSent) res.writeHead(500);
    res.end(String(e?.message ?? e));
  }
});

server.listen(port, '127.0.0.1', () => {
  serverPort = server.address().port;
  process.stdout.write(
    JSON.stringify({ url: `http://127.0.0.1:${serverPort}/`, token, home }) + '\n',
  );
});

function shutdown(code = 0) {
  if (stopping) return;
  stopping = true;
  for (const res of streams) res.end();
  server.close();
  void vite?.close();
  try {
    bridge.stdin.write(JSON.stringify({ id: 0, harness: 'exit' }) + '\n');
    bridge.stdin.end();
  } catch {
    // already gone
  }
  const done = () => {
    if (!keepHome) rmSync(home, { recursive: true, force: true });
    process.exit(code);
  };
  const t = setTimeout(() => {
    bridge.kill('SIGKILL');
    done();
  }, 5000);
  bridge.once('exit', () => {
    clearTimeout(t);
    done();
  });
  if (bridge.exitCode !== null) {
    clearTimeout(t);
    done();
  }
}

process.on('SIGINT', () => shutdown(0));
process.on('SIGTERM', () => shutdown(0));
