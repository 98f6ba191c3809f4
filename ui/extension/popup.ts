// The toolbar popup: pairing, then the vault's search with copying through the
// app (its clipboard clears itself), or the way to unlock.
import { ext } from './api';
import type { Answer, Problem, Request } from './api';
import { texts } from './texts';

interface State {
  pairing: 'none' | 'pending' | 'paired';
  phrase: string;
  state: string;
}
interface Found {
  id: string;
  name: string;
  username: string;
}

const main = document.getElementById('main') ?? document.body;
let poll: ReturnType<typeof setInterval> | undefined;

function ask<T>(req: Request): Promise<Answer<T>> {
  return ext.runtime.sendMessage(req).then(
    (a) => (a ?? { error: { code: 'failed', message: texts.failed } }) as Answer<T>,
    () => ({ error: { code: 'failed', message: texts.failed } }),
  );
}

function el<K extends keyof HTMLElementTagNameMap>(tag: K, className = '', ...kids: (Node | string)[]): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  if (className) e.className = className;
  e.append(...kids);
  return e;
}

function button(label: string, className = ''): HTMLButtonElement {
  const b = el('button', className, label);
  b.type = 'button';
  return b;
}

function show(...nodes: Node[]): void {
  main.replaceChildren(...nodes);
}

function problem(p: Problem): void {
  const kids: Node[] = [el('p', 'error', p.code === 'locked' ? texts.locked : p.message)];
  if (p.code === 'locked') kids.push(unlockButton());
  if (p.code === 'unpaired') kids.push(pairButton());
  show(...kids);
}

function unlockButton(): HTMLButtonElement {
  const b = button(texts.unlock);
  b.addEventListener('click', async () => {
    const r = await ask({ type: 'present' });
    if ('error' in r && r.error.code !== 'locked') problem(r.error);
  });
  return b;
}

function pairButton(): HTMLButtonElement {
  const b = button(texts.pairButton);
  b.addEventListener('click', async () => {
    b.disabled = true;
    const r = await ask<{ phrase: string }>({ type: 'pair' });
    if ('error' in r) return problem(r.error);
    pending(r.ok.phrase);
  });
  return b;
}

function pending(phrase: string): void {
  show(el('p', '', texts.pairPhrase), el('div', 'phrase', phrase));
  clearInterval(poll);
  poll = setInterval(async () => {
    const r = await ask<{ state: string }>({ type: 'pair_poll' });
    if ('error' in r) {
      clearInterval(poll);
      return problem(r.error);
    }
    if (r.ok.state === 'paired') {
      clearInterval(poll);
      void refresh();
    } else if (r.ok.state !== 'pending') {
      clearInterval(poll);
      const again = button(texts.pairAgain);
      again.addEventListener('click', () => void refresh());
      show(el('p', 'error', texts.pairRefused), again);
    }
  }, 1000);
}

function searchView(): void {
  const input = el('input');
  input.type = 'search';
  input.placeholder = texts.searchPlaceholder;
  input.setAttribute('aria-label', texts.search);
  const list = el('ul');
  const status = el('div', 'status');
  status.setAttribute('role', 'status');
  let seq = 0;
  const run = async () => {
    const mine = ++seq;
    const r = await ask<{ logins: Found[] }>({ type: 'search', query: input.value });
    if (mine !== seq) return;
    if ('error' in r) return problem(r.error);
    list.replaceChildren(...r.ok.logins.map((f) => row(f, status)));
    status.textContent = r.ok.logins.length === 0 ? texts.noResults : '';
  };
  input.addEventListener('input', () => void run());
  const forget = button(texts.forget, 'quiet');
  forget.addEventListener('click', async () => {
    await ask({ type: 'forget' });
    void refresh();
  });
  show(input, list, status, el('footer', '', forget));
  input.focus();
  void run();
}

function row(f: Found, status: HTMLElement): HTMLLIElement {
  const copy = (field: 'username' | 'password', label: string) => {
    const b = button(label);
    b.setAttribute('aria-label', `${label}: ${f.name}`);
    b.addEventListener('click', async () => {
      const r = await ask({ type: 'copy', id: f.id, field });
      status.textContent = 'error' in r ? r.error.message : texts.copied;
    });
    return b;
  };
  return el(
    'li',
    '',
    el('div', '', f.name),
    el('div', 'user', f.username),
    el('div', 'row', copy('username', texts.copyUsername), copy('password', texts.copyPassword)),
  );
}

async function refresh(): Promise<void> {
  const r = await ask<State>({ type: 'popup_state' });
  if ('error' in r) return problem(r.error);
  if (r.ok.pairing === 'none') return show(el('p', '', texts.pairIntro), pairButton());
  if (r.ok.pairing === 'pending') return pending(r.ok.phrase);
  if (r.ok.state === 'locked') return show(el('p', '', texts.locked), unlockButton());
  if (r.ok.state === 'no_vault') return show(el('p', '', texts.noVault));
  searchView();
}

void refresh();
