// The app reads addresses with its own parser; its table of tricky addresses
// (tests/fixtures/urls) must be what the browser's URL reads, and saved
// addresses what the extension's site() reads, or the two would disagree on
// which site a login is for.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { site } from '../extension/match';

interface Row {
  host: string | null;
  port: number | null;
}
const table = JSON.parse(readFileSync(resolve(import.meta.dirname, '..', '..', 'tests/fixtures/urls/web-addresses.json'), 'utf8')) as {
  page: (Row & { url: string })[];
  saved: (Row & { value: string })[];
};

const bare = (host: string) => (host.startsWith('[') ? host.slice(1, -1) : host.replace(/\.$/, ''));

describe('the app’s address table', () => {
  it.each(table.page)('reads $url as the browser does', ({ url, host, port }) => {
    let got: Row = { host: null, port: null };
    try {
      const u = new URL(url);
      got = { host: u.protocol === 'file:' ? '' : bare(u.hostname), port: u.port === '' ? null : Number(u.port) };
    } catch {
      // refused
    }
    expect(got).toEqual({ host, port });
  });

  it.each(table.saved)('reads the saved $value as the extension does', ({ value, host, port }) => {
    const s = site(value.trim(), true);
    if (s === null) {
      // Refused, or of another scheme (the app keeps its host for search only).
      expect(host === null || /^(?!https?:)[a-z][a-z0-9+.-]*:\/\//i.test(value.trim())).toBe(true);
      return;
    }
    expect({ host: bare(s.host), port: s.explicitPort ? s.port : null }).toEqual({ host, port });
  });
});
