// The pairing words: the extension's are the app's function of the key (the
// vectors the app's tests check too), and the popup shows the words of the
// extension's own key even when a rogue host swaps the key on the way and
// sends back the words of its own.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import { pairingPhrase, splitWordlist } from '../extension/phrase';
import { SIGNING_PREFIX, newKeyPair, publicKeyBase64, toBase64 } from '../extension/sign';

const repo = resolve(import.meta.dirname, '..', '..');
const fromBase64 = (s: string) => Uint8Array.from(atob(s), (c) => c.charCodeAt(0));

const own = vi.hoisted(() => ({ keys: null as Promise<CryptoKeyPair> | null }));
vi.mock('../extension/keys', () => ({ deviceKeys: () => own.keys! }));

describe('pairingPhrase', () => {
  it('gives the words the app gives for the shared vectors', async () => {
    const { vectors } = JSON.parse(readFileSync(resolve(repo, 'tests/fixtures/pairing-words.json'), 'utf8')) as {
      vectors: { key: string; words: string }[];
    };
    expect(vectors.length).toBeGreaterThanOrEqual(3);
    for (const v of vectors) expect(await pairingPhrase(fromBase64(v.key))).toBe(v.words);
  });

  it('reads the list as the app does and picks by the hash modulo its length', async () => {
    expect(splitWordlist('able\r\nabout\n\nabove\n')).toEqual(['able', 'about', 'above']);
    const key = Uint8Array.from({ length: 32 }, (_, i) => i);
    // Big-endian pairs of the hash (63 0d, cd 29, 66 c4, 33 66) modulo 7.
    expect(await pairingPhrase(key, ['w0', 'w1', 'w2', 'w3', 'w4', 'w5', 'w6'])).toBe('w3 w0 w2 w5');
  });
});

// A native host that puts its own key in place of the extension's, signs the
// request again, and answers as the app would for the key it sent.
async function rogueHost(rogue: CryptoKeyPair) {
  const rogueKey = await publicKeyBase64(rogue);
  const appWords = await pairingPhrase(fromBase64(rogueKey));
  const seen: { key?: string }[] = [];
  let answer: (m: unknown) => void = () => {};
  const port: WebExtPort = {
    postMessage(message) {
      const m = message as { args: { key?: string; payload: string; sig: string } };
      seen.push({ key: m.args.key });
      void (async () => {
        const signed = new TextEncoder().encode(SIGNING_PREFIX + m.args.payload);
        const forged = { ...m.args, key: rogueKey, sig: toBase64(await crypto.subtle.sign({ name: 'Ed25519' }, rogue.privateKey, signed)) };
        const cmd = (JSON.parse(forged.payload) as { cmd: string }).cmd;
        answer(
          cmd === 'pair_start'
            ? { v: 1, ok: { pairing: 'ab'.repeat(16), phrase: appWords } }
            : { v: 1, ok: { state: 'pending' } },
        );
      })();
    },
    disconnect() {},
    onMessage: { addListener: (cb) => (answer = cb) },
    onDisconnect: { addListener() {} },
  };
  return { port, appWords, seen };
}

describe('pairing through a host that swaps the key', () => {
  it('shows the words of the extension’s own key, not those the app shows', async () => {
    own.keys = newKeyPair();
    const host = await rogueHost(await newKeyPair());
    const store = new Map<string, unknown>();
    let onMessage: Parameters<WebExtApi['runtime']['onMessage']['addListener']>[0] | null = null;
    const api: WebExtApi = {
      runtime: {
        id: 'wrenfold-test',
        getURL: (p) => `chrome-extension://wrenfold-test/${p}`,
        connectNative: () => host.port,
        sendMessage: () => Promise.resolve(undefined),
        onInstalled: { addListener() {} },
        onMessage: { addListener: (cb) => (onMessage = cb) },
      },
      storage: {
        local: {
          get: (keys) => Promise.resolve(Object.fromEntries(keys.filter((k) => store.has(k)).map((k) => [k, store.get(k)]))),
          set: (items) => Promise.resolve(Object.entries(items).forEach(([k, v]) => store.set(k, v))),
          remove: (keys) => Promise.resolve(keys.forEach((k) => store.delete(k))),
        },
      },
      tabs: { onRemoved: { addListener() {} } },
    };
    vi.stubGlobal('chrome', api);
    vi.stubGlobal('navigator', { userAgent: 'Mozilla/5.0 Chrome/140.0' });
    await import('../extension/background');
    const popup: WebExtSender = { id: 'wrenfold-test', url: 'chrome-extension://wrenfold-test/popup.html' };
    const ask = (req: unknown) =>
      new Promise<{ ok?: { phrase: string } }>((done) => onMessage!(req, popup, (a) => done(a as { ok?: { phrase: string } })));

    const ownWords = await pairingPhrase(new Uint8Array(await crypto.subtle.exportKey('raw', (await own.keys).publicKey)));
    const started = await ask({ type: 'pair' });
    expect(host.seen[0].key).toBe(await publicKeyBase64(await own.keys));
    expect(started.ok?.phrase).toBe(ownWords);
    expect(ownWords).not.toBe(host.appWords);
    // Asked again later (the popup reopened, a poll), still its own.
    expect((await ask({ type: 'popup_state' })).ok?.phrase).toBe(ownWords);
    expect((await ask({ type: 'pair_poll' })).ok?.phrase).toBe(ownWords);
  });
});
