/* global document, window, requestAnimationFrame, MutationObserver */
// Benchmark of the vault window with 10,000 items against the real core:
// keystroke in the search box → list updated and drawn, and pressing a row →
// its item pane drawn, plus the frame time while scrolling the list.
// Prints medians and 95th percentiles beside the targets; never fails on them.
//
//   npm run build && node bench/vault-list.mjs [--items=10000] [--home=DIR]
//
// The vault is made once per home directory (default under /tmp) and reused.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const uiDir = resolve(here, '..');
const arg = (name, dflt) => process.argv.find((a) => a.startsWith(`--${name}=`))?.split('=')[1] ?? dflt;
const COUNT = Number(arg('items', '10000'));
const HOME = arg('home', join(tmpdir(), `wf-bench-vault-${COUNT}`));
const PASSWORD = 'Quartz7-lantern-Orbit9-cactus-velvet-harbor!';
const HOSTS = ['github.com', 'mail.google.com', 'gitlab.com', 'aws.example.org', 'app.netlify.com', 'stripe.com',
  'login.example.net', 'discord.com', 'console.cloud.example.io', 'www.figma.com', 'news.site.test', ''];
const WORDS = ['alpha', 'bravo', 'charlie', 'delta', 'echo', 'foxtrot', 'golf', 'hotel', 'india', 'juliet',
  'kilo', 'lima', 'mike', 'november', 'oscar', 'papa', 'quebec', 'romeo', 'sierra', 'tango'];

async function startServer() {
  mkdirSync(HOME, { recursive: true });
  const proc = spawn(process.execPath, [join(uiDir, 'dev', 'server.mjs')], {
    cwd: uiDir,
    env: { ...process.env, WF_DEV_HOME: HOME },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const first = await new Promise((done, fail) => {
    createInterface({ input: proc.stdout }).once('line', done);
    proc.once('exit', (code) => fail(new Error(`dev server exited with ${code}`)));
  });
  const info = JSON.parse(first);
  const post = async (path, body) => {
    const res = await fetch(new URL(path, info.url), {
      method: 'POST',
      headers: { 'content-type': 'application/json', 'x-wf-token': info.token },
      body: JSON.stringify(body),
    });
    return res.json();
  };
  return {
    url: info.url,
    token: info.token,
    invoke: (cmd, args = {}) => post('/__wf/invoke', { cmd, args }),
    harness: (control, args = {}) => post('/__wf/harness', { control, args }),
    stop: () => new Promise((done) => (proc.once('exit', done), proc.kill('SIGTERM'))),
  };
}

function input(i) {
  const w = WORDS[i % WORDS.length];
  const host = HOSTS[i % HOSTS.length];
  return {
    itemType: i % 7 === 0 ? 'secure_note' : 'login',
    name: `${w} ${WORDS[(i * 7) % WORDS.length]} ${String(i).padStart(5, '0')}`,
    folder: null,
    tags: i % 5 === 0 ? [w, `team-${i % 13}`] : [],
    favorite: i % 50 === 0,
    fields:
      i % 7 === 0
        ? []
        : [
            { key: 'username', label: 'Username', kind: 'text', value: `user${i}` },
            { key: 'password', label: 'Password', kind: 'secret', value: `pw-${i}-${w}` },
            { key: 'url', label: 'Website', kind: 'url', value: host ? `https://${host}/` : '' },
          ],
    notes: '',
    totp: null,
  };
}

async function prepare(server) {
  const status = (await server.invoke('vault_status')).ok;
  if (!status.exists) {
    await server.harness('kdf', { memoryKib: 65536, iterations: 2 });
    const r = await server.invoke('vault_create', { password: PASSWORD });
    if (r.error) throw new Error(JSON.stringify(r.error));
  } else if (!status.unlocked) {
    const r = await server.invoke('vault_unlock', { password: PASSWORD });
    if (r.error) throw new Error(JSON.stringify(r.error));
  }
  // Making the items is no activity of the window's: keep the vault open meanwhile.
  await server.invoke('settings_set', {
    settings: { autoLockSecs: 3600, lockOnBlur: false, clipboardClearSecs: 20, keepPasswordHistory: true },
  });
  const have = (await server.invoke('items_list')).ok.length;
  if (have < COUNT) process.stderr.write(`making ${COUNT - have} items in ${HOME} …\n`);
  for (let i = have; i < COUNT; i += 32) {
    const batch = [];
    for (let j = i; j < Math.min(COUNT, i + 32); j++) batch.push(server.invoke('item_create', { input: input(j) }));
    for (const r of await Promise.all(batch)) if (r.error) throw new Error(JSON.stringify(r.error));
    await server.invoke('vault_activity');
    if (i % 1000 === 0) process.stderr.write(`  ${i}\n`);
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? (s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2) : NaN;
};
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))];

// In the page: resolves with the time from t0 until the watched element has
// changed and the next frame was drawn.
const WATCH = `
window.__wfWatch = (selector, t0) => new Promise((done) => {
  const target = document.querySelector(selector);
  const obs = new MutationObserver(() => {
    obs.disconnect();
    requestAnimationFrame(() => done(performance.now() - t0));
  });
  obs.observe(target, { subtree: true, childList: true, characterData: true, attributes: true });
  setTimeout(() => { obs.disconnect(); done(-1); }, 5000);
});`;

async function main() {
  if (!existsSync(join(uiDir, 'dist', 'index.html'))) throw new Error('build the front end first: npm run build');
  const server = await startServer();
  try {
    await measure(server);
  } finally {
    await server.stop();
  }
}

async function measure(server) {
  await prepare(server);
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu'],
  });
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.goto(server.url);
  await page.getByRole('button', { name: 'Lock Vault' }).waitFor();
  await page.waitForFunction((n) => document.querySelector('.list-title .count')?.textContent === String(n), COUNT, {
    timeout: 60_000,
  });
  await page.evaluate(WATCH);

  // Keystrokes: each typed character narrows the list; the time runs from the
  // key event in the page to the first frame after the list changed.
  const search = page.getByRole('searchbox', { name: 'Search vault' });
  const keys = [];
  for (const word of ['github', 'charlie', 'team-1', 'mail.google', 'oscar 0', 'zzz', '00042']) {
    await search.fill('');
    await page.waitForTimeout(100);
    for (const ch of word) {
      const result = page.evaluate(
        () =>
          new Promise((done) => {
            const box = document.querySelector('input[type=search]');
            box.addEventListener(
              'keydown',
              (e) => {
                void window.__wfWatch('.list-column', e.timeStamp).then(done);
              },
              { once: true, capture: true },
            );
          }),
      );
      await page.waitForTimeout(20);
      await search.press(ch === ' ' ? 'Space' : ch);
      const t = await result;
      if (t >= 0) keys.push(t);
      await page.waitForTimeout(60);
    }
  }
  await search.fill('');
  await page.waitForTimeout(300);

  // Scrolling: frame time of a jump through the list.
  const scroll = await page.evaluate(async () => {
    const list = document.querySelector('.vlist');
    const out = [];
    for (let i = 1; i <= 40; i++) {
      const t0 = performance.now();
      list.scrollTop = (list.scrollHeight * i) / 41;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      out.push((performance.now() - t0) / 2);
    }
    list.scrollTop = 0;
    return out;
  });

  // Selecting: press a row, until its name heads the detail column. Pressing
  // marks the item used, which answers the changed row alone; rows are pressed
  // at a reading pace and in quick succession.
  const select = { 1500: [], 400: [] };
  for (const gap of [1500, 400])
  for (let i = 0; i < 30; i++) {
    const t = await page.evaluate(async (k) => {
      const rows = [...document.querySelectorAll('.list-column .row')];
      const row = rows[(k * 3) % rows.length];
      const name = row.querySelector('.row-name').textContent;
      const t0 = performance.now();
      row.click();
      return new Promise((done) => {
        const check = () => {
          const h = document.querySelector('.detail-column h1');
          if (h && h.textContent === name) {
            requestAnimationFrame(() => done(performance.now() - t0));
            return true;
          }
          return false;
        };
        if (check()) return;
        const obs = new MutationObserver(() => {
          if (check()) obs.disconnect();
        });
        obs.observe(document.querySelector('.detail-column'), { subtree: true, childList: true, characterData: true });
      });
    }, i + gap);
    select[gap].push(t);
    await page.waitForTimeout(gap);
  }

  // The page's share of a full listing: JSON.parse of the reply's text.
  const parse = await page.evaluate(async (token) => {
    const out = [];
    let bytes = 0;
    for (let i = 0; i < 9; i++) {
      const res = await fetch('/__wf/invoke', {
        method: 'POST',
        headers: { 'content-type': 'application/json', 'x-wf-token': token },
        body: JSON.stringify({ cmd: 'items_list', args: {} }),
      });
      const text = await res.text();
      bytes = text.length;
      const t0 = performance.now();
      JSON.parse(text);
      out.push(performance.now() - t0);
    }
    return { out, bytes };
  }, server.token);

  const fmt = (x) => `${x.toFixed(1)} ms`;
  console.log(`vault window, ${COUNT} items (Chromium, real core)`);
  console.log(`  search keystroke → list drawn   median ${fmt(median(keys))}  p95 ${fmt(p95(keys))}  (${keys.length} keys; target < 50 ms median)`);
  for (const gap of [1500, 400]) {
    const xs = select[gap];
    console.log(`  select row → item pane drawn    median ${fmt(median(xs))}  p95 ${fmt(p95(xs))}  (${xs.length} rows ${gap / 1000} s apart; target p95 < 50 ms)`);
  }
  console.log(`  items_list JSON.parse in page   median ${fmt(median(parse.out))}  (${(parse.bytes / 1e6).toFixed(2)} MB)`);
  console.log(`  scroll jump → frame             median ${fmt(median(scroll))}  p95 ${fmt(p95(scroll))}  (${scroll.length} jumps)`);
  await browser.close();
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
