import { describe, expect, it } from 'vitest';
import { classify } from '../extension/fields';
import type { FieldFacts } from '../extension/fields';

const field = (f: Partial<FieldFacts>): FieldFacts => ({
  type: 'text',
  autocomplete: '',
  words: '',
  disabled: false,
  readOnly: false,
  beforePassword: false,
  ...f,
});

describe('classify', () => {
  it.each<[string, Partial<FieldFacts>, string | null]>([
    ['a password field', { type: 'password' }, 'password'],
    ['a PASSWORD field', { type: 'PASSWORD' }, 'password'],
    ['a password field for a code', { type: 'password', autocomplete: 'one-time-code' }, 'totp'],
    ['autocomplete one-time-code', { autocomplete: 'section-a one-time-code' }, 'totp'],
    ['named otp_code', { words: 'otp_code' }, 'totp'],
    ['named totp', { type: 'number', words: 'totp' }, 'totp'],
    ['labelled verification code', { type: 'tel', words: 'Verification code' }, 'totp'],
    ['named mfaToken', { words: 'mfaToken' }, 'totp'],
    // Words that only contain the letters.
    ['named "hotplate"', { words: 'hotplate' }, null],
    ['an email field', { type: 'email' }, 'username'],
    ['autocomplete username', { autocomplete: 'username' }, 'username'],
    ['named login', { words: 'login' }, 'username'],
    ['named user_email', { words: 'user_email' }, 'username'],
    ['an unnamed text field before a password', { beforePassword: true }, 'username'],
    ['an unnamed text field elsewhere', {}, null],
    ['a search field', { type: 'search', words: 'user search' }, null],
    ['a checkbox', { type: 'checkbox', words: 'remember login' }, null],
    ['a hidden field', { type: 'hidden', words: 'username' }, null],
    ['a disabled password field', { type: 'password', disabled: true }, null],
    ['a read-only username', { readOnly: true, words: 'username' }, null],
  ])('%s', (_, facts, want) => {
    expect(classify(field(facts))).toBe(want);
  });
});
