// Signed requests to the app. Each carries a fresh time and nonce so that the
// app can refuse a replayed one; the private key never leaves WebCrypto.

export const SIGNING_PREFIX = 'wrenfold-browser-v1\n';

export interface BrowserArgs {
  pairing: string;
  key?: string;
  payload: string;
  sig: string;
}

export interface ControlRequest {
  v: 1;
  cmd: 'browser';
  args: BrowserArgs;
}

export function toBase64(bytes: ArrayBuffer | Uint8Array): string {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  let s = '';
  for (const x of b) s += String.fromCharCode(x);
  return btoa(s);
}

export function newNonce(): string {
  const b = crypto.getRandomValues(new Uint8Array(18));
  return toBase64(b).replaceAll('+', '-').replaceAll('/', '_');
}

export async function newKeyPair(): Promise<CryptoKeyPair> {
  return (await crypto.subtle.generateKey({ name: 'Ed25519' }, false, ['sign', 'verify'])) as CryptoKeyPair;
}

export async function publicKeyBase64(keys: CryptoKeyPair): Promise<string> {
  return toBase64(await crypto.subtle.exportKey('raw', keys.publicKey));
}

// cmd and args are the inner command; withKey adds the public key, which only
// pair_start and pair_status carry.
export async function signedRequest(
  keys: CryptoKeyPair,
  pairing: string,
  cmd: string,
  args: Record<string, unknown>,
  opts: { key?: string; now?: number; nonce?: string } = {},
): Promise<ControlRequest> {
  const payload = JSON.stringify({ cmd, args, ts: opts.now ?? Date.now(), nonce: opts.nonce ?? newNonce() });
  const signed = new TextEncoder().encode(SIGNING_PREFIX + payload);
  const sig = toBase64(await crypto.subtle.sign({ name: 'Ed25519' }, keys.privateKey, signed));
  const out: BrowserArgs = { pairing, payload, sig };
  if (opts.key !== undefined) out.key = opts.key;
  return { v: 1, cmd: 'browser', args: out };
}
