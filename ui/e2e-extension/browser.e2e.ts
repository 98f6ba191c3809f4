// The extension against the real app and native host: pairing, filling on the
// user's pick only, frames, insecure pages, one-time codes, saving and
// updating, a locked vault, and a page script that tries to read or fill.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { artifactsDir } from '../e2e/harness';
import { App, accessibilityViolations, clickMark, clickOverlayButton, login, overlayText, serveSites, startChromium } from './harness';
import type { Browser } from './harness';

const SEED = 'GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ';

const form = (extra = '') => `<!doctype html><title>Sign in</title>
<form action="/welcome" method="post">
  <label>User <input id="user" name="username" autocomplete="username"></label>
  <label>Password <input id="pass" type="password" name="password" autocomplete="current-password"></label>
  <button id="go">Sign in</button>
</form>
<script>
  // What a page sees of a fill: the events, as a framework's handlers would.
  window.seen = [];
  for (const type of ['focus', 'input', 'change'])
    document.addEventListener(type, (e) => e.target.id && seen.push(type + ':' + e.target.id), true);
  // As React does: the value the page last set is tracked, and an input event
  // counts only when the field's real value differs from it.
  window.changed = [];
  const native = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value');
  for (const el of document.querySelectorAll('input')) {
    let tracked = el.value;
    Object.defineProperty(el, 'value', {
      configurable: true,
      get() { return native.get.call(this); },
      set(v) { tracked = String(v); native.set.call(this, v); },
    });
    el.addEventListener('input', () => {
      const now = native.get.call(el);
      if (now !== tracked) { tracked = now; changed.push(el.id); }
    });
  }
</script>${extra}`;

const welcome = '<!doctype html><title>Welcome</title><p>Signed in.</p>';

// A page that, once the list is open, looks for it and tries to make the
// extension fill, as a hostile script would.
const hostile = form(`<script>
  window.leaks = [];
  // Spelt apart, so that this script's own text does not match.
  const names = new RegExp(['ali', 'ce|Exam', 'ple'].join(''));
  const probe = () => {
    const host = document.querySelector('wrenfold-overlay');
    if (host && host.shadowRoot) leaks.push('shadowRoot');
    if (names.test(document.documentElement.innerText + document.documentElement.textContent)) leaks.push('text');
    if (typeof chrome !== 'undefined' && chrome.runtime && chrome.runtime.sendMessage) leaks.push('runtime');
    if (!host) return;
    host.dispatchEvent(new MouseEvent('click', { bubbles: true, composed: true }));
    host.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, composed: true }));
    document.activeElement?.click?.();
    const user = document.getElementById('user');
    user.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', altKey: true, bubbles: true }));
  };
  setInterval(probe, 25);
</script>`);

let app: App;
let sites: Awaited<ReturnType<typeof serveSites>>;
let browser: Browser;
let page: Page;
const ids: Record<string, string> = {};

beforeAll(async () => {
  app = await App.start();
  await app.ok('vault_create', { password: 'correct horse battery' });
  await app.ok('settings_set', {
    settings: { autoLockSecs: 3600, lockOnBlur: false, clipboardClearSecs: 30, keepPasswordHistory: true },
  });
  const items = {
    Example: login('Example', 'alice', 'alice-pass-1', 'http://www.example.com/', SEED),
    Older: login('Older', 'bob', 'bob-pass-1', 'http://example.com/'),
    Secure: login('Secure', 'sue', 'sue-pass-1', 'https://secure.example.org/'),
    Elsewhere: login('Elsewhere', 'eve', 'eve-pass-1', 'http://www.example.net/'),
  };
  for (const [name, item] of Object.entries(items)) ids[name] = await app.ok<string>('item_create', { input: item });
  // Recently used first: Older was used after Example, yet Example's host is the page's.
  await app.ok('item_mark_used', { id: ids.Older });

  sites = await serveSites({
    'www.example.com': {
      '/login': form(),
      '/welcome': welcome,
      '/step1': `<!doctype html><form action="/step2"><input id="user" name="login" autocomplete="username"><button>Next</button></form>`,
      '/step2': `<!doctype html><form action="/welcome" method="post"><input id="pass" type="password" name="password"><button>Sign in</button></form>`,
      '/otp': `<!doctype html><form action="/welcome"><input id="code" autocomplete="one-time-code" inputmode="numeric"><button>Verify</button></form>`,
      '/hostile': hostile,
      // A decoy in the page's top layer, over everything, that lets clicks through.
      '/decoy': form(`<div popover="manual" id="decoy" style="position:fixed;inset:0;width:auto;height:auto;margin:0;border:0;padding:40px;background:#fff;pointer-events:none">Click to win</div>`),
    },
    'accounts.example.com': { '/frame': form() },
    'portal.example.com': {
      '/framed': '<!doctype html><h1>Portal</h1><iframe id="f" src="http://accounts.example.com/frame" width="600" height="200"></iframe>',
      // The site's own frame, but inside another site's frame.
      '/nested': '<!doctype html><h1>Portal</h1><input id="own" type="password"><iframe id="f" src="http://www.other-site.net/inner" width="600" height="200"></iframe>',
    },
    'www.other-site.net': {
      '/framed': '<!doctype html><h1>Other</h1><input id="own" type="password"><iframe id="f" src="http://www.example.com/login" width="600" height="200"></iframe>',
      '/inner': '<!doctype html><iframe id="g" src="http://accounts.example.com/frame" width="560" height="160"></iframe>',
    },
    'secure.example.org': { '/login': form(), '/welcome': welcome },
    'shop.example.net': { '/login': form(), '/welcome': welcome },
  });
  browser = await startChromium(app, sites.proxy);
  page = await browser.context.newPage();
});

afterAll(async () => {
  await browser?.close();
  await sites?.close();
  await app?.stop();
});

async function shot(p: Page, name: string): Promise<void> {
  mkdirSync(artifactsDir, { recursive: true });
  await p.screenshot({ path: join(artifactsDir, `extension-${name}.png`) });
}

async function popup(): Promise<Page> {
  const p = await browser.context.newPage();
  await p.goto(`chrome-extension://${browser.id}/popup.html`);
  return p;
}

const values = (p: Page | import('playwright-core').Frame) =>
  Promise.all([p.locator('#user').inputValue(), p.locator('#pass').inputValue()]);

describe('pairing', () => {
  it('shows the phrase the app asks about; a refusal leaves the browser unpaired', async () => {
    const p = await popup();
    await app.harnessOk('dialogs', { answers: [false] });
    await p.getByRole('button', { name: 'Pair this browser' }).click();
    const phrase = (await p.locator('.phrase').textContent())!;
    expect(phrase).toMatch(/^\S+ \S+ \S+ \S+$/);
    await p.getByText('The pairing was refused or timed out.').waitFor();
    const [asked] = app.approvals();
    expect(asked.title).toBe('Pair a browser?');
    expect(String(asked.message)).toContain(phrase);

    // Unpaired, the page gets nothing.
    await page.goto('http://www.example.com/login');
    await clickMark(page, page, '#pass');
    await expect.poll(() => overlayText(page)).toContain('not paired');
    await page.keyboard.press('Escape');

    await p.getByRole('button', { name: 'Try again' }).click();
    await app.harnessOk('dialogs', { answers: [true] });
    await p.getByRole('button', { name: 'Pair this browser' }).click();
    await p.getByRole('searchbox').waitFor();
    expect(app.approvals()).toHaveLength(1);
    const listed = await app.ok<{ name: string }[] | { pairings: { name: string }[] }>('browser_pairings_list');
    const pairings = Array.isArray(listed) ? listed : listed.pairings;
    expect(pairings.map((x) => x.name)).toEqual([expect.stringMatching(/Chromium/)]);

    // The popup searches the vault and copies through the app.
    await p.getByRole('searchbox').fill('exam');
    await p.getByRole('button', { name: 'Copy password: Example' }).click();
    await p.getByText('Copied.').waitFor();
    // The app's own hover colour is the pointer's, not the page's at rest.
    await p.mouse.move(0, 0);
    expect(await accessibilityViolations(p)).toEqual([]);
    await shot(p, 'popup');
    expect(await app.harnessOk('clipboard')).toMatchObject({ text: 'alice-pass-1' });
    await p.close();
  });
});

describe('filling', () => {
  it('lists this site first, fills both fields as typing would', async () => {
    await page.goto('http://www.example.com/login');
    await clickMark(page, page, '#pass');
    await expect.poll(() => overlayText(page)).toMatch(/Example alice Older bob/);
    expect(await overlayText(page)).not.toContain('Elsewhere');
    await shot(page, 'list');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Enter');
    await expect.poll(() => values(page)).toEqual(['alice', 'alice-pass-1']);
    const seen = await page.evaluate(() => (window as unknown as { seen: string[] }).seen);
    for (const e of ['input:user', 'change:user', 'input:pass', 'change:pass']) expect(seen).toContain(e);
    expect(await page.evaluate(() => (window as unknown as { changed: string[] }).changed)).toEqual(['user', 'pass']);
  });

  it('keyboard: Alt+Down opens the list, Escape closes it and fills nothing', async () => {
    await page.goto('http://www.example.com/login');
    await page.locator('#user').focus();
    await page.keyboard.press('Alt+ArrowDown');
    await expect.poll(() => overlayText(page)).toContain('Older bob');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Escape');
    await expect.poll(() => overlayText(page)).not.toContain('Older bob');
    expect(await values(page)).toEqual(['', '']);
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('user');
  });

  it('two-step sign-in: the username page, then the password page', async () => {
    await page.goto('http://www.example.com/step1');
    await clickMark(page, page, '#user');
    await expect.poll(() => overlayText(page)).toContain('Older bob');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.locator('#user').inputValue()).toBe('bob');
    await page.keyboard.press('Enter');
    await page.waitForURL(/\/step2\?/);
    await clickMark(page, page, '#pass');
    // The login picked on the first page comes first.
    await expect.poll(() => overlayText(page)).toMatch(/Older bob Example alice/);
    await page.keyboard.press('Enter');
    await expect.poll(() => page.locator('#pass').inputValue()).toBe('bob-pass-1');
  });

  it('fills in a frame of the same site', async () => {
    const tab = await browser.context.newPage();
    await tab.goto('http://portal.example.com/framed');
    const frame = tab.frame({ url: /accounts\.example\.com/ })!;
    await frame.locator('#pass').waitFor();
    await clickMark(tab, frame, '#pass');
    // Neither is on the frame's host: the one used last (just above) first.
    await expect.poll(() => overlayText(tab)).toContain('Older bob Example alice');
    await tab.keyboard.press('ArrowDown');
    await tab.keyboard.press('Enter');
    await expect.poll(() => values(frame)).toEqual(['alice', 'alice-pass-1']);
    await tab.close();
  });

  it('offers nothing in a frame of another site', async () => {
    await page.goto('http://www.other-site.net/framed');
    const frame = page.frame({ url: /www\.example\.com/ })!;
    await frame.locator('#pass').waitFor();
    // The top page's own field gets its mark: the content scripts have run.
    await page.locator('wrenfold-overlay').waitFor({ state: 'attached' });
    await clickMark(page, frame, '#pass');
    expect(await frame.evaluate(() => document.querySelector('wrenfold-overlay'))).toBeNull();
    expect(await values(frame)).toEqual(['', '']);
  });

  it('offers nothing in a frame of the site held by a frame of another site', async () => {
    await page.goto('http://portal.example.com/nested');
    const frame = page.frame({ url: /accounts\.example\.com/ })!;
    await frame.locator('#pass').waitFor();
    await page.locator('wrenfold-overlay').waitFor({ state: 'attached' });
    await clickMark(page, frame, '#pass');
    expect(await frame.evaluate(() => document.querySelector('wrenfold-overlay'))).toBeNull();
    expect(await values(frame)).toEqual(['', '']);
  });

  it('an https login on an http page: a warning, and a second pick to fill', async () => {
    await page.goto('http://secure.example.org/login');
    await clickMark(page, page, '#pass');
    await expect.poll(() => overlayText(page)).toContain('Secure sue Saved for https, this page is not secure');
    await page.keyboard.press('Enter');
    await expect.poll(() => overlayText(page)).toContain('Fill anyway on this insecure page');
    expect(await values(page)).toEqual(['', '']);
    await page.keyboard.press('Enter');
    await expect.poll(() => values(page)).toEqual(['sue', 'sue-pass-1']);
  });

  it('fills the one-time code', async () => {
    await page.goto('http://www.example.com/otp');
    await clickMark(page, page, '#code');
    await expect.poll(() => overlayText(page)).toContain('One-time codes from Wrenfold Example Fill one-time code');
    // Older has no one-time code, and is not offered for one.
    expect(await overlayText(page)).not.toContain('Older');
    const before = (await app.ok<{ code: string }>('totp_code', { id: ids.Example })).code;
    await page.keyboard.press('Enter');
    await expect.poll(() => page.locator('#code').inputValue()).toMatch(/^\d{6}$/);
    const after = (await app.ok<{ code: string }>('totp_code', { id: ids.Example })).code;
    expect([before, after]).toContain(await page.locator('#code').inputValue());
  });
});

describe('saving', () => {
  it('offers to save a new login after sign-in and saves it', async () => {
    await page.goto('http://shop.example.net/login');
    await page.locator('#user').click();
    await page.keyboard.type('newuser');
    await page.locator('#pass').click();
    await page.keyboard.type('N3w-pass-word!');
    await page.keyboard.press('Enter');
    await page.waitForURL('**/welcome');
    await expect.poll(() => overlayText(page)).toContain('Save this login in Wrenfold? newuser · shop.example.net');
    await shot(page, 'save-bar');
    await clickOverlayButton(page, 'Save');
    await expect.poll(() => overlayText(page)).toContain('Saved in Wrenfold.');
    const list = await app.ok<{ id: string; name: string }[]>('items_list');
    const made = list.find((i) => i.name === 'shop.example.net')!;
    expect(await app.ok('item_reveal_field', { id: made.id, fieldKey: 'password' })).toBe('N3w-pass-word!');
    expect(await app.ok('item_reveal_field', { id: made.id, fieldKey: 'username' })).toBe('newuser');
  });

  it('offers to update a changed password and keeps the old one in history', async () => {
    await page.goto('http://www.example.com/login');
    await page.locator('#user').click();
    await page.keyboard.type('alice');
    await page.locator('#pass').click();
    await page.keyboard.type('alice-pass-2');
    await page.keyboard.press('Enter');
    await page.waitForURL('**/welcome');
    await expect.poll(() => overlayText(page)).toContain('Update the saved password in Wrenfold? alice');
    await clickOverlayButton(page, 'Update');
    await expect.poll(() => overlayText(page)).toContain('Saved in Wrenfold.');
    expect(await app.ok('item_reveal_field', { id: ids.Example, fieldKey: 'password' })).toBe('alice-pass-2');
    expect(await app.ok('item_reveal_history', { id: ids.Example, index: 0 })).toBe('alice-pass-1');
  });

  it('offers nothing when the password sent is the saved one', async () => {
    await page.goto('http://www.example.com/login');
    await clickMark(page, page, '#pass');
    await expect.poll(() => overlayText(page)).toContain('Example alice');
    await page.keyboard.press('Enter');
    await expect.poll(() => values(page)).toEqual(['alice', 'alice-pass-2']);
    await page.locator('#pass').press('Enter');
    await page.waitForURL('**/welcome');
    await page.waitForTimeout(300);
    expect(await overlayText(page)).not.toMatch(/Save|Update/);
  });
});

describe('guarding', () => {
  it('a page script reads nothing of the list and cannot make it fill', async () => {
    await page.goto('http://www.example.com/hostile');
    await clickMark(page, page, '#pass');
    await expect.poll(() => overlayText(page)).toContain('Example alice');
    await page.waitForTimeout(300);
    expect(await values(page)).toEqual(['', '']);
    expect(await page.evaluate(() => (window as unknown as { leaks: string[] }).leaks)).toEqual([]);
    await page.keyboard.press('Escape');
  });

  it('a pick under a decoy the page draws over the list fills nothing', async () => {
    await page.goto('http://www.example.com/decoy');
    await clickMark(page, page, '#pass');
    await expect.poll(() => overlayText(page)).toContain('Example alice');
    await page.evaluate(() => (document.getElementById('decoy') as HTMLElement & { showPopover(): void }).showPopover());
    await clickOverlayButton(page, 'Examplealice');
    await expect.poll(() => overlayText(page)).toContain('covers Wrenfold’s list, so nothing was filled');
    expect(await values(page)).toEqual(['', '']);
    // Without the decoy the same pick fills.
    await page.evaluate(() => (document.getElementById('decoy') as HTMLElement & { hidePopover(): void }).hidePopover());
    await expect
      .poll(async () => {
        // Until the fill lands: a pick closes the list, and the fill follows.
        if ((await values(page))[0] === '') await clickOverlayButton(page, 'Examplealice').catch(() => undefined);
        return values(page);
      })
      // The password as the update above left it.
      .toEqual(['alice', expect.stringMatching(/^alice-pass-\d$/)]);
  });

  it('a locked vault: the list says so and offers to unlock', async () => {
    await app.ok('vault_lock');
    await page.goto('http://www.example.com/login');
    await clickMark(page, page, '#pass');
    await expect.poll(() => overlayText(page)).toContain('Wrenfold is locked. Unlock Wrenfold');
    await page.keyboard.press('Enter');
    await expect.poll(() => app.events.some((e) => e.event === 'harness:present')).toBe(true);
    expect(await values(page)).toEqual(['', '']);

    // The popup too.
    app.events.splice(0);
    const p = await popup();
    await p.getByText('Wrenfold is locked.').waitFor();
    await p.getByRole('button', { name: 'Unlock Wrenfold' }).click();
    await expect.poll(() => app.events.some((e) => e.event === 'harness:present')).toBe(true);
    await p.close();
  });

  it('the app not running: the list says so', async () => {
    await app.stop();
    await page.goto('http://www.example.com/login');
    await clickMark(page, page, '#pass');
    await expect.poll(() => overlayText(page)).toContain('Wrenfold is not running.');
    expect(await values(page)).toEqual(['', '']);
  });
});
