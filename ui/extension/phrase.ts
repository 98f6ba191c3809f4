// The pairing words: four words of the passphrase list chosen by SHA-256 of the
// device's public key, exactly as the app chooses them. The extension shows the
// words of its own key, never words it is sent, so a key swapped on the way
// (a rogue host or manifest) shows different words here and in the app.
import wordlist from '../../data/wordlist.txt?raw';

// Lines, a carriage return before a line break dropped, empty lines skipped.
export function splitWordlist(text: string): string[] {
  return text
    .split('\n')
    .map((line) => (line.endsWith('\r') ? line.slice(0, -1) : line))
    .filter((line) => line !== '');
}

const WORDS = splitWordlist(wordlist);

// Word i is the big-endian uint16 of hash bytes 2i, 2i+1, modulo the list's length.
export async function pairingPhrase(publicKey: Uint8Array<ArrayBuffer>, words: readonly string[] = WORDS): Promise<string> {
  const hash = new Uint8Array(await crypto.subtle.digest('SHA-256', publicKey));
  const out: string[] = [];
  for (let i = 0; i < 4 && words.length > 0; i++) out.push(words[((hash[2 * i] << 8) | hash[2 * i + 1]) % words.length]);
  return out.join(' ');
}
