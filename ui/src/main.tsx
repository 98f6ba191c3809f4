import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { setTransport } from './bridge';
import { devTransport } from './devTransport';
import './styles.css';

// The desktop shell provides window.__wf; the development server instead
// hands the page a token in a meta element.
if (!window.__wf) {
  const token = document.querySelector<HTMLMetaElement>('meta[name="wf-dev-token"]')?.content;
  if (token) setTransport(devTransport(token));
}

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
