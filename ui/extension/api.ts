// Firefox's `browser` where there is one, else Chromium's `chrome`.
export const ext: WebExtApi = typeof browser !== 'undefined' && browser !== undefined ? browser : chrome;

// What the content script and the popup ask the background, and its answers.
export type Request =
  | { type: 'hello' }
  | { type: 'list'; kind: 'login' | 'totp' }
  | { type: 'fill'; id: string }
  | { type: 'totp'; id: string }
  | { type: 'submitted'; username: string; password: string; filledId: string | null }
  | { type: 'offer' }
  | { type: 'offer_answer'; save: boolean }
  | { type: 'present' }
  | { type: 'popup_state' }
  | { type: 'pair' }
  | { type: 'pair_poll' }
  | { type: 'forget' }
  | { type: 'search'; query: string }
  | { type: 'copy'; id: string; field: 'username' | 'password' | 'totp' };

export interface Problem {
  code: string;
  message: string;
}

export interface Entry {
  id: string;
  name: string;
  username: string;
  insecure: boolean;
}

export interface Offer {
  update: boolean;
  username: string;
  host: string;
}

export type Answer<T> = { ok: T } | { error: Problem };
