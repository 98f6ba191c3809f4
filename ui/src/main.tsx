import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { invoke, setTransport } from './bridge';
import { devTransport } from './devTransport';
import './styles.css';
import type { VaultStatus } from './types';

// The desktop shell provides window.__wf; the development server instead
// hands the page a token in a meta element.
if (!window.__wf) {
  const token = document.querySelector<HTMLMetaElement>('meta[name="wf-dev-token"]')?.content;
  if (token) setTransport(devTransport(token));
}

const root = document.getElementById('root');
if (root) {
  // Asked before the first render: the answer picks the first screen, and the
  // core works on it while React mounts.
  const firstStatus = invoke<VaultStatus>('vault_status');
  createRoot(root).render(
    <StrictMode>
      <App firstStatus={firstStatus} />
    </StrictMode>,
  );
}
