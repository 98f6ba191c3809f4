// What a form field is for, from what the page says about it. Pure, so that
// the guesses are tested as a table.
export type Kind = 'username' | 'password' | 'totp';

export interface FieldFacts {
  type: string;
  autocomplete: string;
  // name, id, placeholder and label text together.
  words: string;
  disabled: boolean;
  readOnly: boolean;
  // The next visible input in its form is a password field.
  beforePassword: boolean;
}

const OTP_WORDS = /one.?time|(^|[^a-z])t?otp([^a-z]|$)|2fa|(^|[^a-z])mfa|two.?factor|verification.?code|auth.?code|security.?code/i;
const USER_WORDS = /user|login|e-?mail|account|identifier|handle/i;
const TEXTLIKE = new Set(['text', 'email', 'tel', 'number', '']);

export function classify(f: FieldFacts): Kind | null {
  if (f.disabled || f.readOnly) return null;
  const type = f.type.toLowerCase();
  const ac = f.autocomplete.toLowerCase();
  if (ac.split(/\s+/).includes('one-time-code')) return 'totp';
  if (type === 'password') return 'password';
  if (!TEXTLIKE.has(type)) return null;
  if (OTP_WORDS.test(f.words)) return 'totp';
  if (type === 'email' || /\b(username|email)\b/.test(ac) || USER_WORDS.test(f.words)) return 'username';
  return f.beforePassword ? 'username' : null;
}
