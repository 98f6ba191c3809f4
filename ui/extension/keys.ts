// The pairing key pair, made once and kept in IndexedDB as non-extractable
// CryptoKeys: the browser can sign with it, nothing can read the private half.
import { newKeyPair } from './sign';

const DB = 'wrenfold';
const STORE = 'keys';
const ID = 'device';

function open(): Promise<IDBDatabase> {
  return new Promise((done, fail) => {
    const req = indexedDB.open(DB, 1);
    req.onupgradeneeded = () => req.result.createObjectStore(STORE);
    req.onsuccess = () => done(req.result);
    req.onerror = () => fail(req.error);
  });
}

function run<T>(db: IDBDatabase, mode: IDBTransactionMode, op: (s: IDBObjectStore) => IDBRequest): Promise<T> {
  return new Promise((done, fail) => {
    const req = op(db.transaction(STORE, mode).objectStore(STORE));
    req.onsuccess = () => done(req.result as T);
    req.onerror = () => fail(req.error);
  });
}

let cached: Promise<CryptoKeyPair> | null = null;

async function load(): Promise<CryptoKeyPair> {
  const db = await open();
  try {
    const found = await run<CryptoKeyPair | undefined>(db, 'readonly', (s) => s.get(ID));
    if (found?.privateKey && found.publicKey) return found;
    const made = await newKeyPair();
    // add, not put: two workers starting at once keep the first pair.
    try {
      await run(db, 'readwrite', (s) => s.add(made, ID));
      return made;
    } catch {
      return (await run<CryptoKeyPair>(db, 'readonly', (s) => s.get(ID)));
    }
  } finally {
    db.close();
  }
}

export function deviceKeys(): Promise<CryptoKeyPair> {
  cached ??= load().catch((e: unknown) => {
    cached = null;
    throw e;
  });
  return cached;
}
