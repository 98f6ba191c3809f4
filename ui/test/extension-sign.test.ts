import { describe, expect, it } from 'vitest';
import { SIGNING_PREFIX, newKeyPair, publicKeyBase64, signedRequest } from '../extension/sign';

const fromBase64 = (s: string) => Uint8Array.from(atob(s), (c) => c.charCodeAt(0));

describe('signedRequest', () => {
  it('signs the prefixed payload so the public key verifies it, and only it', async () => {
    const keys = await newKeyPair();
    const key = await publicKeyBase64(keys);
    expect(fromBase64(key)).toHaveLength(32);
    expect(keys.privateKey.extractable).toBe(false);

    const req = await signedRequest(keys, 'ab'.repeat(16), 'logins', { url: 'https://x.com/', domain: 'x.com' }, { now: 1234 });
    expect(req).toMatchObject({ v: 1, cmd: 'browser', args: { pairing: 'ab'.repeat(16) } });
    expect(req.args.key).toBeUndefined();
    const payload = JSON.parse(req.args.payload);
    expect(payload).toEqual({ cmd: 'logins', args: { url: 'https://x.com/', domain: 'x.com' }, ts: 1234, nonce: payload.nonce });
    expect(payload.nonce).toMatch(/^[A-Za-z0-9_-]{16,64}$/);

    const sig = fromBase64(req.args.sig);
    expect(sig).toHaveLength(64);
    const pub = await crypto.subtle.importKey('raw', fromBase64(key), { name: 'Ed25519' }, true, ['verify']);
    const verify = (text: string) => crypto.subtle.verify({ name: 'Ed25519' }, pub, sig, new TextEncoder().encode(text));
    expect(await verify(SIGNING_PREFIX + req.args.payload)).toBe(true);
    // Not the bare payload, and not a payload with another command.
    expect(await verify(req.args.payload)).toBe(false);
    expect(await verify(SIGNING_PREFIX + req.args.payload.replace('logins', 'fill__'))).toBe(false);
  });

  it('gives every request its own nonce and carries the key only when asked', async () => {
    const keys = await newKeyPair();
    const reqs = await Promise.all(
      Array.from({ length: 200 }, () => signedRequest(keys, '', 'pair_start', { name: 'Chromium' }, { key: 'K' })),
    );
    const nonces = new Set(reqs.map((r) => JSON.parse(r.args.payload).nonce));
    expect(nonces.size).toBe(200);
    expect(reqs.every((r) => r.args.key === 'K' && r.args.pairing === '')).toBe(true);
    const ts = JSON.parse(reqs[0].args.payload).ts;
    expect(Math.abs(ts - Date.now())).toBeLessThan(60_000);
  });
});
