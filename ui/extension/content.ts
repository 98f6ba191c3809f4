// In every http(s) frame: a Wrenfold mark in sign-in fields, the list of this
// site's logins behind it, filling on the user's pick, and the save bar after a
// sign-in. All of it sits in a closed shadow root, so page scripts see neither
// the list nor the bar, and only trusted (user) events act.
import markSvg from '../src/assets/mark.svg?raw';
import { ext } from './api';
import { classify } from './fields';
import type { Kind } from './fields';
import type { Answer, Entry, Offer, Request } from './api';
import { texts } from './texts';

// The origins of the frames around this one, where the browser tells them
// (Chromium's location.ancestorOrigins; this isolated world sees the real one,
// whatever a page script does to its own). Firefox has none to give.
function ancestors(): string[] | undefined {
  const list = (location as Location & { ancestorOrigins?: DOMStringList }).ancestorOrigins;
  return list === undefined ? undefined : [...list];
}

function ask<T>(req: Request): Promise<Answer<T>> {
  return ext.runtime.sendMessage({ ...req, ancestors: ancestors() }).then(
    (a) => (a ?? { error: { code: 'failed', message: texts.failed } }) as Answer<T>,
    () => ({ error: { code: 'failed', message: texts.failed } }),
  );
}

function visible(el: HTMLElement): boolean {
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== 'hidden';
}

function kindOf(el: HTMLInputElement): Kind | null {
  const scope = el.form ?? document;
  const inputs = [...scope.querySelectorAll('input')];
  const next = inputs.slice(inputs.indexOf(el) + 1).find((i) => i.type !== 'hidden');
  const label = el.labels?.[0]?.textContent ?? '';
  return classify({
    type: el.type,
    autocomplete: el.getAttribute('autocomplete') ?? '',
    words: `${el.name} ${el.id} ${el.placeholder} ${el.getAttribute('aria-label') ?? ''} ${label}`,
    disabled: el.disabled,
    readOnly: el.readOnly,
    beforePassword: next?.type === 'password',
  });
}

// ---- the overlay: one closed shadow root for marks, list and bar ----

const host = document.createElement('wrenfold-overlay');
host.style.cssText = 'all:initial;position:fixed;top:0;left:0;width:0;height:0;z-index:2147483647;';
const root = host.attachShadow({ mode: 'closed' });
const style = document.createElement('style');
style.textContent = `
:host { all: initial; }
* { box-sizing: border-box; font-family: system-ui, -apple-system, 'Segoe UI', Cantarell, Ubuntu, sans-serif; }
.mark { position: fixed; width: 20px; height: 20px; padding: 0; border: 0; border-radius: 5px; background: none; cursor: pointer; }
.mark svg { width: 20px; height: 20px; display: block; }
.mark:focus-visible { outline: 2px solid #8b72ff; outline-offset: 2px; }
.panel { position: fixed; min-width: 240px; max-width: 360px; max-height: 320px; overflow: auto; background: #11141c; color: #edf1f7;
  border: 1px solid #1e2330; border-radius: 9px; box-shadow: 0 8px 28px rgba(0,0,0,.45); padding: 4px; font-size: 13px; }
.head { color: #8a93a5; font-size: 11px; padding: 6px 8px 4px; text-transform: uppercase; letter-spacing: .04em; }
.opt { display: block; width: 100%; text-align: left; background: none; border: 0; color: inherit; border-radius: 6px; padding: 7px 8px; cursor: pointer; font-size: 13px; }
.opt:hover, .opt:focus { background: #6c4cf2; outline: none; }
.opt .user { display: block; color: #8a93a5; font-size: 12px; }
.opt:hover .user, .opt:focus .user { color: #edf1f7; }
.warn { display: block; color: #d19a3c; font-size: 12px; }
.msg { padding: 8px; color: #8a93a5; }
.btn { background: #6c4cf2; color: #fff; border: 0; border-radius: 6px; padding: 6px 12px; font-size: 13px; cursor: pointer; }
.btn:hover { background: #8b72ff; }
.btn:focus-visible { outline: 2px solid #8b72ff; outline-offset: 2px; }
.btn.quiet { background: #1e2330; color: #edf1f7; }
.bar { position: fixed; top: 12px; right: 12px; width: 340px; background: #11141c; color: #edf1f7; border: 1px solid #1e2330;
  border-radius: 9px; box-shadow: 0 8px 28px rgba(0,0,0,.45); padding: 12px; font-size: 13px; }
.bar .row { display: flex; gap: 8px; justify-content: flex-end; margin-top: 10px; }
.bar .who { color: #8a93a5; margin-top: 4px; }
`;
root.append(style);

const markIcon = document.importNode(
  new DOMParser().parseFromString(markSvg, 'image/svg+xml').documentElement,
  true,
);

const marks = new Map<HTMLInputElement, { kind: Kind; button: HTMLButtonElement }>();
// Whether the list was shown as drawn when a pointer picked from it. A page can
// put a decoy above it in its top layer with pointer-events off, so a click
// meant for the decoy lands on a login. Chromium's IntersectionObserver v2
// tells whether an element is unobscured and unaltered; where there is none,
// nothing can be told. Keys reach the list only through its own focus.
const tracksVisibility = typeof IntersectionObserverEntry !== 'undefined' && 'isVisible' in IntersectionObserverEntry.prototype;
const shown = new WeakMap<Element, boolean>();
const watcher = tracksVisibility
  ? new IntersectionObserver(
      (entries) => {
        for (const e of entries) shown.set(e.target, (e as IntersectionObserverEntry & { isVisible: boolean }).isVisible);
      },
      { threshold: [1], trackVisibility: true, delay: 100 } as IntersectionObserverInit,
    )
  : null;

function watch(el: Element): void {
  watcher?.observe(el);
}

// Asked again at the click, as well as known before it: a decoy put up just
// before the click is caught by the fresh answer, one taken down just after it
// by the answer before (which trails the page by the observer's delay).
function shownNow(el: Element, e: MouseEvent): Promise<boolean> {
  if (watcher === null || e.detail === 0) return Promise.resolve(true);
  const before = shown.get(el);
  watcher.unobserve(el);
  shown.delete(el);
  watcher.observe(el);
  const start = performance.now();
  return new Promise((resolve) => {
    const poll = () => {
      const fresh = shown.get(el);
      if (fresh !== undefined) resolve(fresh && before !== false);
      else if (performance.now() - start > 600) resolve(false);
      else setTimeout(poll, 10);
    };
    poll();
  });
}

let panel: HTMLElement | null = null;
let panelField: HTMLInputElement | null = null;
let filled: { id: string; username: string; password: string } | null = null;

function place(field: HTMLInputElement, button: HTMLButtonElement): void {
  const r = field.getBoundingClientRect();
  const shown = visible(field);
  button.hidden = !shown;
  if (!shown) return;
  button.style.left = `${Math.round(r.right - 24)}px`;
  button.style.top = `${Math.round(r.top + (r.height - 20) / 2)}px`;
}

function placeAll(): void {
  for (const [field, m] of marks) {
    if (!field.isConnected) {
      m.button.remove();
      marks.delete(field);
    } else place(field, m.button);
  }
  if (panel && panelField) placePanel(panelField, panel);
}

function placePanel(field: HTMLInputElement, p: HTMLElement): void {
  const r = field.getBoundingClientRect();
  p.style.left = `${Math.round(r.left)}px`;
  p.style.top = `${Math.round(r.bottom + 4)}px`;
}

function scan(): void {
  for (const el of document.querySelectorAll('input')) {
    if (marks.has(el)) continue;
    const kind = kindOf(el);
    if (kind === null || !visible(el)) continue;
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'mark';
    button.title = texts.markLabel;
    button.setAttribute('aria-label', texts.markLabel);
    button.append(markIcon.cloneNode(true));
    button.addEventListener('click', (e) => {
      if (!e.isTrusted) return;
      e.preventDefault();
      void openPanel(el, kind);
    });
    root.append(button);
    marks.set(el, { kind, button });
    place(el, button);
  }
  if (!host.isConnected) document.documentElement.append(host);
}

function closePanel(refocus: boolean): void {
  panel?.remove();
  panel = null;
  const f = panelField;
  panelField = null;
  if (refocus) f?.focus();
}

function message(p: HTMLElement, text: string): void {
  const m = document.createElement('div');
  m.className = 'msg';
  m.setAttribute('role', 'status');
  m.textContent = text;
  p.append(m);
}

function options(p: HTMLElement): HTMLButtonElement[] {
  return [...p.querySelectorAll<HTMLButtonElement>('.opt, .btn')];
}

async function openPanel(field: HTMLInputElement, kind: Kind): Promise<void> {
  closePanel(false);
  const p = document.createElement('div');
  p.className = 'panel';
  panel = p;
  panelField = field;
  const head = document.createElement('div');
  head.className = 'head';
  head.textContent = kind === 'totp' ? texts.totpListLabel : texts.listLabel;
  p.append(head);
  p.addEventListener('keydown', (e) => {
    if (!e.isTrusted) return;
    const opts = options(p);
    const at = opts.indexOf(root.activeElement as HTMLButtonElement);
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const next = e.key === 'ArrowDown' ? Math.min(at + 1, opts.length - 1) : Math.max(at - 1, 0);
      opts[next]?.focus();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      closePanel(true);
    }
  });
  placePanel(field, p);
  root.append(p);
  watch(p);

  const r = await ask<Entry[]>({ type: 'list', kind: kind === 'totp' ? 'totp' : 'login' });
  if (panel !== p) return;
  if ('error' in r) {
    message(p, r.error.code === 'locked' ? texts.locked : r.error.message);
    if (r.error.code === 'locked') {
      const b = document.createElement('button');
      b.className = 'btn';
      b.textContent = texts.unlock;
      b.addEventListener('click', (e) => {
        if (!e.isTrusted) return;
        closePanel(false);
        void ask({ type: 'present' });
      });
      p.append(b);
      b.focus();
    }
    return;
  }
  if (r.ok.length === 0) message(p, texts.noLogins);
  const box = document.createElement('div');
  box.setAttribute('role', 'listbox');
  box.setAttribute('aria-label', kind === 'totp' ? texts.totpListLabel : texts.listLabel);
  for (const entry of r.ok) box.append(option(entry, field, kind));
  p.append(box);
  options(p)[0]?.focus();
}

function option(entry: Entry, field: HTMLInputElement, kind: Kind): HTMLButtonElement {
  const b = document.createElement('button');
  b.className = 'opt';
  b.setAttribute('role', 'option');
  const name = document.createElement('span');
  name.textContent = entry.name;
  const user = document.createElement('span');
  user.className = 'user';
  user.textContent = kind === 'totp' ? texts.fillCode : entry.username;
  b.append(name, user);
  let confirmed = !entry.insecure;
  if (entry.insecure) {
    const w = document.createElement('span');
    w.className = 'warn';
    w.textContent = texts.insecureWarning;
    b.append(w);
  }
  b.addEventListener('click', async (e) => {
    if (!e.isTrusted) return;
    const p = b.closest<HTMLElement>('.panel');
    if (p !== null && !(await shownNow(p, e))) {
      if (!p.querySelector('.covered')) {
        message(p, texts.covered);
        p.lastElementChild?.classList.add('covered');
      }
      return;
    }
    if (!confirmed) {
      // An insecure page gets the values only on a second, explicit click.
      confirmed = true;
      const w = b.querySelector('.warn');
      if (w) w.textContent = texts.insecureConfirm;
      b.setAttribute('aria-label', `${entry.name}: ${texts.insecureConfirm}`);
      return;
    }
    closePanel(false);
    void pick(entry, field, kind);
  });
  return b;
}

// Sets a value as typing would: the native setter (so frameworks that track
// the value property see a change), then the events a user's input fires.
function setValue(el: HTMLInputElement, value: string): void {
  el.focus();
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')?.set;
  if (setter) setter.call(el, value);
  else el.value = value;
  el.dispatchEvent(new InputEvent('input', { bubbles: true, composed: true, inputType: 'insertReplacementText', data: value }));
  el.dispatchEvent(new Event('change', { bubbles: true }));
}

function fieldsIn(scope: ParentNode, kind: Kind): HTMLInputElement[] {
  return [...scope.querySelectorAll('input')].filter((i) => kindOf(i) === kind && visible(i));
}

// A short word from the extension under a field, in place of the list.
function notice(field: HTMLInputElement, text: string): void {
  closePanel(false);
  const p = document.createElement('div');
  p.className = 'panel';
  panel = p;
  panelField = field;
  message(p, text);
  placePanel(field, p);
  root.append(p);
}

async function pick(entry: Entry, field: HTMLInputElement, kind: Kind): Promise<void> {
  if (kind === 'totp') {
    const r = await ask<{ code: string }>({ type: 'totp', id: entry.id });
    if ('ok' in r) setValue(field, r.ok.code);
    else notice(field, r.error.message);
    return;
  }
  const r = await ask<{ username: string; password: string; hasTotp: boolean }>({ type: 'fill', id: entry.id });
  if ('error' in r) {
    notice(field, r.error.code === 'locked' ? texts.locked : r.error.message);
    return;
  }
  const scope = field.form ?? document;
  const user = kind === 'username' ? field : fieldsIn(scope, 'username')[0];
  const pass = kind === 'password' ? field : fieldsIn(scope, 'password')[0];
  // Two-step sign-ins show one of the two; fill what is there, the field
  // clicked last so that it keeps the focus.
  if (kind === 'password' && user) setValue(user, r.ok.username);
  if (pass) setValue(pass, r.ok.password);
  if (user && kind !== 'password') setValue(user, r.ok.username);
  filled = { id: entry.id, username: r.ok.username, password: r.ok.password };
}

// ---- after a sign-in: save or update ----

function showOffer(offer: Offer): void {
  root.querySelector('.bar')?.remove();
  const bar = document.createElement('div');
  bar.className = 'bar';
  bar.setAttribute('role', 'dialog');
  bar.setAttribute('aria-label', texts.brand);
  const q = document.createElement('div');
  q.textContent = offer.update ? texts.updateQuestion : texts.saveQuestion;
  const who = document.createElement('div');
  who.className = 'who';
  who.textContent = offer.username ? `${offer.username} · ${offer.host}` : offer.host;
  const row = document.createElement('div');
  row.className = 'row';
  const later = document.createElement('button');
  later.className = 'btn quiet';
  later.textContent = texts.notNow;
  const yes = document.createElement('button');
  yes.className = 'btn';
  yes.textContent = offer.update ? texts.update : texts.save;
  const answer = (save: boolean) => async (e: MouseEvent) => {
    if (!e.isTrusted) return;
    if (save && !(await shownNow(bar, e))) return;
    yes.disabled = later.disabled = true;
    const r = await ask<{ saved: boolean }>({ type: 'offer_answer', save });
    if ('ok' in r && r.ok.saved) {
      row.remove();
      q.textContent = texts.saved;
      setTimeout(() => bar.remove(), 2500);
    } else if ('error' in r) {
      q.textContent = r.error.message;
      later.disabled = false;
    } else bar.remove();
  };
  later.addEventListener('click', answer(false));
  yes.addEventListener('click', answer(true));
  row.append(later, yes);
  bar.append(q, who, row);
  root.append(bar);
  watch(bar);
  if (!host.isConnected) document.documentElement.append(host);
}

let lastSent = '';

function captured(scope: ParentNode): void {
  const passwords = [...scope.querySelectorAll('input')].filter((i) => i.type === 'password' && i.value !== '');
  const password = passwords.at(-1)?.value ?? '';
  const userField = [...scope.querySelectorAll('input')].find((i) => kindOf(i) === 'username' && i.value !== '');
  const username = userField?.value ?? '';
  if (password === '' && username === '') return;
  if (filled && password === filled.password && (username === '' || username === filled.username)) return;
  const sig = `${username}\n${password}`;
  if (sig === lastSent) return;
  lastSent = sig;
  void ask<Offer | null>({ type: 'submitted', username, password, filledId: filled?.id ?? null }).then((r) => {
    if ('ok' in r && r.ok) showOffer(r.ok);
  });
}

document.addEventListener(
  'submit',
  (e) => {
    if (e.isTrusted && e.target instanceof HTMLFormElement) captured(e.target);
  },
  true,
);
// Sign-ins sent by script, without a form.
document.addEventListener(
  'click',
  (e) => {
    if (!e.isTrusted || !(e.target instanceof Element)) return;
    const button = e.target.closest('button, input[type=submit], input[type=button], [role=button]');
    if (button && !(button as HTMLButtonElement).form) captured(document);
  },
  true,
);

document.addEventListener(
  'keydown',
  (e) => {
    if (!e.isTrusted) return;
    const t = e.target;
    // Alt+Down in a marked field opens its list, as in a select.
    if (t instanceof HTMLInputElement && e.altKey && e.key === 'ArrowDown') {
      const m = marks.get(t);
      if (m) {
        e.preventDefault();
        void openPanel(t, m.kind);
      }
    } else if (e.key === 'Escape' && panel) closePanel(true);
  },
  true,
);
document.addEventListener(
  'mousedown',
  (e) => {
    if (panel && e.isTrusted && e.target !== host) closePanel(false);
  },
  true,
);

let queued = false;
function soon(): void {
  if (queued) return;
  queued = true;
  requestAnimationFrame(() => {
    queued = false;
    scan();
    placeAll();
  });
}
// Marks only where the background allows this frame (an http(s) page, or a
// frame of the top page's site), as the browser reports the frame to it.
void ask<boolean>({ type: 'hello' }).then((r) => {
  if (!('ok' in r)) return;
  new MutationObserver(soon).observe(document.documentElement, {
    childList: true,
    subtree: true,
    attributes: true,
    attributeFilter: ['type', 'style', 'class', 'hidden'],
  });
  addEventListener('scroll', soon, true);
  addEventListener('resize', soon);
  scan();
});

if (window === window.top) {
  void ask<Offer | null>({ type: 'offer' }).then((r) => {
    if ('ok' in r && r.ok) showOffer(r.ok);
  });
}
