import { useState } from 'react';
import { invoke } from '../bridge';
import { useToast } from '../components/Toasts';
import { TitleStrip } from '../components/TitleStrip';
import { LockIcon } from '../components/icons';
import markUrl from '../assets/mark.svg';

// Placeholder until the full vault view: shows the vault is open and locks it.
export function VaultView({ narrow, onLocked }: { narrow: boolean; onLocked: () => void }) {
  const toast = useToast();
  const [busy, setBusy] = useState(false);
  const lock = async () => {
    setBusy(true);
    const r = await invoke('vault_lock');
    setBusy(false);
    if (r.ok) onLocked();
    else toast('danger', r.error.message);
  };
  return (
    <>
      <TitleStrip>
        <button
          type="button"
          className="btn btn-small strip-control"
          disabled={busy}
          onClick={() => void lock()}
        >
          <LockIcon size={14} />
          Lock
        </button>
      </TitleStrip>
      <main className={narrow ? 'vault-view narrow' : 'vault-view wide'}>
        <div className="empty-vault">
          <img src={markUrl} className="mark" width={44} height={44} alt="" />
          <h1>Your vault is open</h1>
          <p className="secondary">There is nothing in it yet.</p>
        </div>
      </main>
    </>
  );
}
