// Which saved logins belong on a page. Pure: the background runs it on the
// page address it takes from the browser, never on what a page says.
import { parse } from 'tldts';

export interface Login {
  id: string;
  name: string;
  username: string;
  urls: string[];
  hasTotp: boolean;
  // null: never used.
  lastUsedMs: number | null;
}

export interface Site {
  scheme: 'http' | 'https';
  // Lower case, ASCII (punycode) as the URL parser gives it, no trailing dot.
  host: string;
  // The port the connection uses, default ports included.
  port: number;
  explicitPort: boolean;
  // The registrable domain; "" for IP addresses, localhost and names
  // without a known public suffix, which then match only exactly.
  domain: string;
}

export interface Match {
  login: Login;
  sameHost: boolean;
  // A login saved for https offered on a plain http page: shown with a warning.
  insecure: boolean;
}

const DEFAULT_PORT = { http: 80, https: 443 } as const;

export function registrableDomain(host: string): string {
  if (host === 'localhost' || host.endsWith('.localhost')) return '';
  const p = parse(host, { allowPrivateDomains: true });
  if (p.isIp || (!p.isIcann && !p.isPrivate)) return '';
  return p.domain ?? '';
}

// The site of an http(s) address; null for anything else. A saved address
// without a scheme ("example.com/login") is taken as https.
export function site(address: string, assumeScheme = false): Site | null {
  let url: URL;
  try {
    url = new URL(assumeScheme && !/^[a-z][a-z0-9+.-]*:\/\//i.test(address) ? `https://${address}` : address);
  } catch {
    return null;
  }
  const scheme = url.protocol.slice(0, -1);
  if (scheme !== 'http' && scheme !== 'https') return null;
  const host = url.hostname.replace(/\.$/, '').toLowerCase();
  if (host === '') return null;
  const explicitPort = url.port !== '';
  const port = explicitPort ? Number(url.port) : DEFAULT_PORT[scheme];
  const bare = host.startsWith('[') ? host.slice(1, -1) : host;
  return { scheme, host, port, explicitPort, domain: registrableDomain(bare) };
}

// How well one saved address fits the page: 2 same host, 1 same registrable
// domain, 0 not at all.
function fit(page: Site, saved: Site): number {
  // A saved port must be the page's; a saved address without one fits only
  // pages on a default port, so one local service's login stays off another's.
  if (saved.explicitPort ? saved.port !== page.port : page.port !== DEFAULT_PORT[page.scheme]) return 0;
  if (saved.host === page.host) return 2;
  if (page.domain !== '' && saved.domain === page.domain) return 1;
  return 0;
}

export function matchLogins(pageUrl: string, logins: readonly Login[]): Match[] {
  const page = site(pageUrl);
  if (page === null) return [];
  const found: Match[] = [];
  for (const login of logins) {
    let best: Match | null = null;
    let bestRank = 0;
    for (const address of login.urls) {
      const saved = site(address, true);
      if (saved === null) continue;
      const f = fit(page, saved);
      if (f === 0) continue;
      const insecure = page.scheme === 'http' && saved.scheme === 'https';
      // Same host beats same domain; a secure fit beats an insecure one.
      const rank = f * 2 + (insecure ? 0 : 1);
      if (rank > bestRank) {
        bestRank = rank;
        best = { login, sameHost: f === 2, insecure };
      }
    }
    if (best !== null) found.push(best);
  }
  return found.sort(
    (a, b) =>
      Number(b.sameHost) - Number(a.sameHost) ||
      Number(a.insecure) - Number(b.insecure) ||
      (b.login.lastUsedMs ?? 0) - (a.login.lastUsedMs ?? 0) ||
      a.login.name.localeCompare(b.login.name),
  );
}

// Whether a frame may be offered logins: an http(s) frame whose site is the
// top page's (same registrable domain, or the same host where there is none).
export function frameAllowed(topUrl: string, frameUrl: string): boolean {
  const top = site(topUrl);
  const frame = site(frameUrl);
  if (top === null || frame === null) return false;
  if (top.domain === '' || frame.domain === '') return top.host === frame.host;
  return top.domain === frame.domain;
}

// Whether every frame between the top page and an asking frame is of the top
// page's site too: a same-site frame inside another site's frame is that other
// site's to show, and gets nothing. `ancestors` are origins, nearest first, as
// location.ancestorOrigins gives them (the top page last).
export function ancestorsAllowed(topUrl: string, ancestors: readonly string[]): boolean {
  return ancestors.every((origin) => frameAllowed(topUrl, `${origin}/`));
}
