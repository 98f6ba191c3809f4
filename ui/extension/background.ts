// The extension's one link to the app: signs each request with the device key,
// relays it through the native host, and decides from the browser's own record
// of a sender (never from what a page or content script says) which site asks.
import { ext } from './api';
import type { Answer, Entry, Offer, Problem, Request } from './api';
import { deviceKeys } from './keys';
import { ancestorsAllowed, frameAllowed, matchLogins, site } from './match';
import type { Login } from './match';
import { pairingPhrase } from './phrase';
import { publicKeyBase64, signedRequest } from './sign';
import { texts } from './texts';

const HOST = 'app.wrenfold.browser';
const ANSWER_TIMEOUT_MS = 30_000;
const OFFER_TTL_MS = 3 * 60_000;
const USERNAME_TTL_MS = 10 * 60_000;

interface Pairing {
  pairing: string;
  state: 'pending' | 'paired';
}

type Reply = { v?: number; ok?: unknown; error?: Problem };

// ---- the native port: one request at a time, answers in order ----

let port: WebExtPort | null = null;
let waiting: ((r: Reply) => void)[] = [];

function connect(): WebExtPort {
  const p = ext.runtime.connectNative(HOST);
  p.onMessage.addListener((m) => waiting.shift()?.(m as Reply));
  p.onDisconnect.addListener(() => {
    const why = p.error?.message ?? ext.runtime.lastError?.message ?? '';
    if (port === p) port = null;
    const missing = /not found|no such native application|is not registered/i.test(why);
    const error = missing ? { code: 'no_host', message: texts.noHost } : { code: 'not_running', message: texts.notRunning };
    for (const w of waiting.splice(0)) w({ v: 1, error });
  });
  return p;
}

let chain: Promise<unknown> = Promise.resolve();

function send(message: unknown): Promise<Reply> {
  const run = () =>
    new Promise<Reply>((done) => {
      port ??= connect();
      const p = port;
      const timer = setTimeout(() => {
        // An answer that never came leaves the pairing of requests and answers
        // unknown: start over on a new host.
        waiting = waiting.filter((w) => w !== finish);
        p.disconnect();
        if (port === p) port = null;
        done({ error: { code: 'not_running', message: texts.notRunning } });
      }, ANSWER_TIMEOUT_MS);
      const finish = (r: Reply) => {
        clearTimeout(timer);
        done(r);
      };
      waiting.push(finish);
      p.postMessage(message);
    });
  const result = chain.then(run, run);
  chain = result;
  return result;
}

// ---- pairing state (nothing secret: the pairing id) ----

async function pairing(): Promise<Pairing | null> {
  const got = await ext.storage.local.get(['pairing']);
  return (got.pairing as Pairing | undefined) ?? null;
}

async function setPairing(p: Pairing | null): Promise<void> {
  if (p === null) await ext.storage.local.remove(['pairing']);
  else await ext.storage.local.set({ pairing: p });
}

// The words of this browser's own key. What the app answers is never shown: a
// key swapped on the way would come back with words that match the app's.
async function ownPhrase(): Promise<string> {
  const keys = await deviceKeys();
  return pairingPhrase(new Uint8Array(await crypto.subtle.exportKey('raw', keys.publicKey)));
}

function answerOf<T>(r: Reply): Answer<T> {
  if (r.error) return { error: r.error };
  if (r.ok === undefined) return { error: { code: 'failed', message: texts.failed } };
  return { ok: r.ok as T };
}

async function call<T>(cmd: string, args: Record<string, unknown>): Promise<Answer<T>> {
  const p = await pairing();
  if (p === null || p.state !== 'paired') return { error: { code: 'unpaired', message: texts.unpaired } };
  const keys = await deviceKeys();
  const a = answerOf<T>(await send(await signedRequest(keys, p.pairing, cmd, args)));
  // The app no longer knows this browser (removed in its settings).
  if ('error' in a && a.error.code === 'unpaired') await setPairing(null);
  return a;
}

function browserName(): string {
  const ua = navigator.userAgent;
  const name = /Firefox\//.test(ua) ? 'Firefox' : /Edg\//.test(ua) ? 'Edge' : /Chrome\//.test(ua) ? 'Chromium' : 'Browser';
  return `${name} on Linux`;
}

async function pairStart(): Promise<Answer<{ pairing: string; phrase: string; state: string }>> {
  const keys = await deviceKeys();
  const key = await publicKeyBase64(keys);
  const r = answerOf<{ pairing: string }>(
    await send(await signedRequest(keys, '', 'pair_start', { name: browserName() }, { key })),
  );
  if ('error' in r) return r;
  const p: Pairing = { pairing: r.ok.pairing, state: 'pending' };
  await setPairing(p);
  return { ok: { ...p, phrase: await ownPhrase() } };
}

async function pairPoll(): Promise<Answer<{ state: string; phrase: string }>> {
  const p = await pairing();
  if (p === null) return { ok: { state: 'none', phrase: '' } };
  if (p.state === 'paired') return { ok: { state: 'paired', phrase: await ownPhrase() } };
  const keys = await deviceKeys();
  const key = await publicKeyBase64(keys);
  const r = answerOf<{ state: string }>(await send(await signedRequest(keys, p.pairing, 'pair_status', {}, { key })));
  if ('error' in r) {
    if (r.error.code === 'unpaired') await setPairing(null);
    return r;
  }
  if (r.ok.state === 'paired') await setPairing({ ...p, state: 'paired' });
  if (r.ok.state === 'refused') await setPairing(null);
  return { ok: { state: r.ok.state, phrase: await ownPhrase() } };
}

// ---- what a frame may ask ----

interface Frame {
  tabId: number;
  frameId: number;
  url: string;
  host: string;
  domain: string;
}

// The asking frame as the browser records it; null for anything that is not an
// http(s) frame of this extension's content script in a tab, or a frame of
// another site than its top page.
// `ancestors` can only narrow what the sender allows: a frame whose way up to
// the top page passes through another site gets nothing.
function frameOf(sender: WebExtSender, ancestors: unknown): Frame | null {
  if (sender.id !== ext.runtime.id || sender.tab?.id === undefined) return null;
  const top = sender.tab.url ?? '';
  const url = sender.frameId === 0 ? top : (sender.url ?? '');
  const s = site(url);
  if (s === null) return null;
  if (sender.frameId !== 0 && !frameAllowed(top, url)) return null;
  if (sender.frameId !== 0 && Array.isArray(ancestors)) {
    if (!ancestors.every((a) => typeof a === 'string') || !ancestorsAllowed(top, ancestors as string[])) return null;
  }
  return { tabId: sender.tab.id, frameId: sender.frameId ?? 0, url, host: s.host, domain: s.domain };
}

function isPopup(sender: WebExtSender): boolean {
  return sender.id === ext.runtime.id && (sender.url ?? '').startsWith(ext.runtime.getURL('popup.html'));
}

// Ids offered in each frame at its address: only those may be filled there.
const offered = new Map<string, { url: string; ids: Set<string> }>();
const frameKey = (f: Frame) => `${f.tabId}:${f.frameId}`;

// Per tab: the login filled last, and a username submitted alone (the first
// page of a two-step sign-in), each with the site it belongs to.
const lastFilled = new Map<number, { id: string; username: string; domain: string; host: string }>();
const typedUsername = new Map<number, { username: string; domain: string; host: string; at: number }>();
// Per tab: a login to save or update, waiting for the user's answer.
interface Pending {
  id: string | null;
  url: string;
  host: string;
  domain: string;
  username: string;
  password: string;
  at: number;
}
const pending = new Map<number, Pending>();
// A sign-in still being weighed: the next page's question waits for it.
const weighing = new Map<number, Promise<unknown>>();

function sameSite(a: { host: string; domain: string }, b: { host: string; domain: string }): boolean {
  return a.domain !== '' ? a.domain === b.domain : a.host === b.host;
}

async function loginsFor(f: Frame): Promise<Answer<Login[]>> {
  const r = await call<{ logins: Login[] }>('logins', { url: f.url, domain: f.domain });
  if ('error' in r) return r;
  return { ok: matchLogins(f.url, r.ok.logins).map((m) => m.login) };
}

async function list(f: Frame, kind: 'login' | 'totp'): Promise<Answer<Entry[]>> {
  const r = await call<{ logins: Login[] }>('logins', { url: f.url, domain: f.domain });
  if ('error' in r) return r;
  // A code field lists only the logins that have a one-time code.
  const matches = matchLogins(f.url, r.ok.logins).filter((m) => kind === 'login' || m.login.hasTotp);
  // The login picked on a username page comes first on the password page.
  const last = lastFilled.get(f.tabId);
  if (last && sameSite(last, f)) {
    const i = matches.findIndex((m) => m.login.id === last.id);
    if (i > 0) matches.unshift(...matches.splice(i, 1));
  }
  offered.set(frameKey(f), { url: f.url, ids: new Set(matches.map((m) => m.login.id)) });
  return {
    ok: matches.map((m) => ({ id: m.login.id, name: m.login.name, username: m.login.username, insecure: m.insecure })),
  };
}

function wasOffered(f: Frame, id: string): boolean {
  const o = offered.get(frameKey(f));
  return o !== undefined && o.url === f.url && o.ids.has(id);
}

const notOffered: Answer<never> = { error: { code: 'not_found', message: texts.failed } };

async function fill(f: Frame, id: string): Promise<Answer<{ username: string; password: string; hasTotp: boolean }>> {
  if (!wasOffered(f, id)) return notOffered;
  const r = await call<{ username: string; password: string; hasTotp: boolean }>('fill', { id, url: f.url, domain: f.domain });
  if ('ok' in r) lastFilled.set(f.tabId, { id, username: r.ok.username, domain: f.domain, host: f.host });
  return r;
}

async function totp(f: Frame, id: string): Promise<Answer<{ code: string }>> {
  if (!wasOffered(f, id)) return notOffered;
  const r = await call<{ code: string; secondsRemaining: number }>('totp', { id, url: f.url, domain: f.domain });
  return 'error' in r ? r : { ok: { code: r.ok.code } };
}

function offerOf(p: Pending): Offer {
  return { update: p.id !== null, username: p.username, host: p.host };
}

// A form was sent with these values. Decides whether to offer saving a new
// login or updating a changed password; the values stay here until answered.
async function submitted(f: Frame, username: string, password: string, filledId: string | null): Promise<Answer<Offer | null>> {
  const now = Date.now();
  if (password === '') {
    if (username !== '') typedUsername.set(f.tabId, { username, domain: f.domain, host: f.host, at: now });
    return { ok: null };
  }
  if (username === '') {
    const t = typedUsername.get(f.tabId);
    const l = lastFilled.get(f.tabId);
    if (t && now - t.at < USERNAME_TTL_MS && sameSite(t, f)) username = t.username;
    else if (l && sameSite(l, f)) username = l.username;
  }
  const r = await loginsFor(f);
  if ('error' in r) return r;
  let same = r.ok.filter((l) => l.username === username);
  if (filledId !== null && same.some((l) => l.id === filledId)) same = same.filter((l) => l.id === filledId);
  let id: string | null = null;
  if (same.length > 0) {
    // The content script says when the password is the one it filled; a typed
    // one is compared with the saved one by the app, which never sends it here.
    const saved = await call<{ same: boolean }>('check', { id: same[0].id, url: f.url, domain: f.domain, password });
    if ('error' in saved) return saved;
    if (saved.ok.same) return { ok: null };
    id = same[0].id;
  }
  const p: Pending = { id, url: f.url, host: f.host, domain: f.domain, username, password, at: now };
  pending.set(f.tabId, p);
  return { ok: offerOf(p) };
}

function currentOffer(f: Frame): Pending | null {
  const p = pending.get(f.tabId);
  if (!p) return null;
  if (Date.now() - p.at > OFFER_TTL_MS) {
    pending.delete(f.tabId);
    return null;
  }
  return sameSite(p, f) ? p : null;
}

async function answerOffer(f: Frame, save: boolean): Promise<Answer<{ saved: boolean }>> {
  const p = currentOffer(f);
  pending.delete(f.tabId);
  if (p === null || !save) return { ok: { saved: false } };
  const args: Record<string, unknown> = { url: p.url, username: p.username, password: p.password };
  if (p.id !== null) args.id = p.id;
  else args.name = p.host;
  const r = await call<{ id: string; created: boolean }>('save', args);
  return 'error' in r ? r : { ok: { saved: true } };
}

async function popupState(): Promise<Answer<{ pairing: string; phrase: string; state: string }>> {
  const p = await pairing();
  if (p === null) return { ok: { pairing: 'none', phrase: '', state: '' } };
  if (p.state === 'pending') return { ok: { pairing: 'pending', phrase: await ownPhrase(), state: '' } };
  const r = await call<{ state: string }>('status', {});
  if ('error' in r) return r;
  return { ok: { pairing: 'paired', phrase: await ownPhrase(), state: r.ok.state } };
}

async function fromPopup(req: Request): Promise<Answer<unknown>> {
  switch (req.type) {
    case 'popup_state':
      return popupState();
    case 'pair':
      return pairStart();
    case 'pair_poll':
      return pairPoll();
    case 'forget':
      await setPairing(null);
      return { ok: null };
    case 'present':
      return call('present', {});
    case 'search':
      return call('search', { query: String(req.query).slice(0, 200) });
    case 'copy':
      return call('copy', { id: String(req.id), field: req.field });
    default:
      return { error: { code: 'bad_request', message: texts.failed } };
  }
}

async function fromContent(f: Frame, req: Request): Promise<Answer<unknown>> {
  switch (req.type) {
    case 'hello':
      return { ok: true };
    case 'list':
      return list(f, req.kind === 'totp' ? 'totp' : 'login');
    case 'fill':
      return fill(f, String(req.id));
    case 'totp':
      return totp(f, String(req.id));
    case 'present':
      return call('present', {});
    case 'submitted': {
      const work = submitted(f, String(req.username ?? ''), String(req.password ?? ''), req.filledId ? String(req.filledId) : null);
      const done = work.catch(() => undefined);
      weighing.set(f.tabId, done);
      void done.then(() => weighing.get(f.tabId) === done && weighing.delete(f.tabId));
      return work;
    }
    case 'offer': {
      if (f.frameId !== 0) return { ok: null };
      await weighing.get(f.tabId);
      const p = currentOffer(f);
      return { ok: p ? offerOf(p) : null };
    }
    case 'offer_answer':
      if (f.frameId !== 0) return { ok: { saved: false } };
      return answerOffer(f, req.save === true);
    default:
      return { error: { code: 'bad_request', message: texts.failed } };
  }
}

ext.runtime.onMessage.addListener((message, sender, respond) => {
  const req = message as Request;
  if (typeof req !== 'object' || req === null || typeof req.type !== 'string') return undefined;
  let work: Promise<Answer<unknown>>;
  if (isPopup(sender)) work = fromPopup(req);
  else {
    const f = frameOf(sender, (message as { ancestors?: unknown }).ancestors);
    work = f === null ? Promise.resolve({ error: { code: 'not_allowed', message: texts.noLogins } }) : fromContent(f, req);
  }
  work.then(respond, () => respond({ error: { code: 'failed', message: texts.failed } }));
  return true;
});

ext.tabs.onRemoved.addListener((tabId) => {
  pending.delete(tabId);
  weighing.delete(tabId);
  lastFilled.delete(tabId);
  typedUsername.delete(tabId);
  for (const k of offered.keys()) if (k.startsWith(`${tabId}:`)) offered.delete(k);
});

ext.runtime.onInstalled.addListener(() => {
  void deviceKeys();
});
