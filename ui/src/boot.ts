// Evaluated before any other module of the page (main imports it first): picks
// the transport and asks for the vault status, so the core answers while React
// and the screens are still being set up.
import { invoke, setTransport, type Result } from './bridge';
import { devTransport } from './devTransport';
import type { VaultStatus } from './types';

// The desktop shell provides window.__wf; the development server instead
// hands the page a token in a meta element.
if (!window.__wf) {
  const token = document.querySelector<HTMLMetaElement>('meta[name="wf-dev-token"]')?.content;
  if (token) setTransport(devTransport(token));
}

export const firstStatus: Promise<Result<VaultStatus>> = invoke('vault_status');
