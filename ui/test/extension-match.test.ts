import { describe, expect, it } from 'vitest';
import { ancestorsAllowed, frameAllowed, matchLogins, registrableDomain, site } from '../extension/match';
import type { Login } from '../extension/match';

const login = (id: string, urls: string[], lastUsedMs = 0): Login => ({ id, name: id, username: 'u', urls, hasTotp: false, lastUsedMs });

// [page, saved addresses, expected: null (no match) or {sameHost, insecure}]
const cases: [string, string[], { sameHost: boolean; insecure: boolean } | null][] = [
  ['https://github.com/login', ['https://github.com/'], { sameHost: true, insecure: false }],
  ['https://GitHub.com./login', ['github.com'], { sameHost: true, insecure: false }],
  ['https://gist.github.com/', ['https://github.com/'], { sameHost: false, insecure: false }],
  ['https://login.example.co.uk/', ['https://www.example.co.uk/'], { sameHost: false, insecure: false }],
  // A public suffix is no common site.
  ['https://a.co.uk/', ['https://b.co.uk/'], null],
  // Private suffixes: one user's pages are not another's.
  ['https://alice.github.io/', ['https://bob.github.io/'], null],
  ['https://evil-github.com/', ['https://github.com/'], null],
  ['https://github.com.evil.net/', ['https://github.com/'], null],
  // Schemes: an https login on an http page only with a warning; never off the web.
  ['http://github.com/', ['https://github.com/'], { sameHost: true, insecure: true }],
  ['https://github.com/', ['http://github.com/'], { sameHost: true, insecure: false }],
  ['http://github.com/', ['http://github.com/', 'https://github.com/'], { sameHost: true, insecure: false }],
  ['file:///home/u/github.com/index.html', ['https://github.com/'], null],
  ['ftp://github.com/', ['ftp://github.com/'], null],
  ['https://github.com/', ['javascript:alert(1)', 'not a url at all'], null],
  // Ports: a saved port must be the page's; no saved port means a default one.
  ['https://example.com:8443/', ['https://example.com:8443/'], { sameHost: true, insecure: false }],
  ['https://example.com:8443/', ['https://example.com/'], null],
  ['https://example.com/', ['https://example.com:8443/'], null],
  ['https://example.com/', ['https://example.com:443/'], { sameHost: true, insecure: false }],
  ['http://localhost:3000/', ['http://localhost:3000/'], { sameHost: true, insecure: false }],
  ['http://localhost:8080/', ['http://localhost:3000/'], null],
  // IP addresses and local names match only exactly.
  ['http://192.168.1.1/', ['http://192.168.1.1/admin'], { sameHost: true, insecure: false }],
  ['http://192.168.1.2/', ['http://192.168.1.1/'], null],
  ['http://10.0.0.1/', ['http://0.0.1/'], null],
  ['http://[::1]:8080/', ['http://[::1]:8080/'], { sameHost: true, insecure: false }],
  ['http://app.localhost/', ['http://other.localhost/'], null],
  ['http://nas.intranet/', ['http://router.intranet/'], null],
  // Internationalised names: Unicode and punycode spellings are one name.
  ['https://xn--bcher-kva.de/', ['https://bücher.de/'], { sameHost: true, insecure: false }],
  ['https://shop.bücher.de/', ['https://xn--bcher-kva.de/'], { sameHost: false, insecure: false }],
  ['https://пример.рф/', ['https://xn--e1afmkfd.xn--p1ai/'], { sameHost: true, insecure: false }],
  ['https://xn--bcher-kva.de/', ['https://bucher.de/'], null],
];

describe('matchLogins', () => {
  it.each(cases)('%s with %j', (page, urls, want) => {
    const got = matchLogins(page, [login('a', urls)]);
    expect(got.map(({ sameHost, insecure }) => ({ sameHost, insecure }))).toEqual(want === null ? [] : [want]);
  });

  it('orders same host first, secure before insecure, then the most recently used', () => {
    const logins = [
      login('domain-new', ['https://www.example.com/'], 900),
      login('host-old', ['https://login.example.com/'], 100),
      login('host-insecure', ['https://login.example.com/'], 999),
      login('host-new', ['http://login.example.com/'], 500),
      login('other', ['https://example.org/'], 1000),
      { ...login('domain-never', ['https://example.com/']), lastUsedMs: null },
    ];
    const page = 'http://login.example.com/';
    // On http, the two https logins are insecure; the http one comes first.
    expect(matchLogins(page, logins).map((m) => m.login.id)).toEqual([
      'host-new',
      'host-insecure',
      'host-old',
      'domain-new',
      'domain-never',
    ]);
    expect(matchLogins('https://login.example.com/', logins).map((m) => m.login.id)).toEqual([
      'host-insecure',
      'host-new',
      'host-old',
      'domain-new',
      'domain-never',
    ]);
  });
});

describe('frameAllowed', () => {
  it.each([
    ['https://shop.example.com/', 'https://login.example.com/frame', true],
    ['https://example.com/', 'https://example.com/frame', true],
    ['https://example.com/', 'https://evil.net/frame', false],
    ['https://example.com/', 'https://example.com.evil.net/', false],
    ['https://alice.github.io/', 'https://bob.github.io/', false],
    ['http://localhost:3000/', 'http://localhost:3000/f', true],
    ['http://192.168.1.1/', 'http://192.168.1.2/', false],
    ['https://example.com/', 'about:blank', false],
    ['https://example.com/', 'data:text/html,<input type=password>', false],
    ['chrome://settings/', 'https://example.com/', false],
  ])('top %s, frame %s: %s', (top, frame, want) => {
    expect(frameAllowed(top, frame)).toBe(want);
  });
});

describe('site', () => {
  it('gives the registrable domain the app prefilters on', () => {
    expect(site('https://a.b.example.co.uk:444/x')).toEqual({
      scheme: 'https',
      host: 'a.b.example.co.uk',
      port: 444,
      explicitPort: true,
      domain: 'example.co.uk',
    });
    expect(['127.0.0.1', '[::1]', 'localhost', 'intranet'].map(registrableDomain)).toEqual(['', '', '', '']);
  });
});

describe('ancestorsAllowed', () => {
  it.each([
    ['https://shop.example.com/', [], true],
    ['https://shop.example.com/', ['https://portal.example.com', 'https://shop.example.com'], true],
    // A same-site frame inside another site's frame.
    ['https://shop.example.com/', ['https://ads.evil.net', 'https://shop.example.com'], false],
    ['https://shop.example.com/', ['null', 'https://shop.example.com'], false],
    ['http://localhost:3000/', ['http://localhost:3000'], true],
    ['http://localhost:3000/', ['http://localhost:4000'], true],
  ])('top %s through %j: %s', (top, ancestors, want) => {
    expect(ancestorsAllowed(top, ancestors)).toBe(want);
  });
});
