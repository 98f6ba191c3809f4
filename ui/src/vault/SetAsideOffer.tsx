// After a restore, once unlocked: where the previous vault went, and the offer
// to delete it (it can take as much room as the vault).
import { useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { Dialog } from '../components/Dialog';
import { useToast } from '../components/Toasts';
import { useInvokeOrToast } from '../hooks';
import { formatSize } from '../format';

export function SetAsideOffer() {
  const toast = useToast();
  const call = useInvokeOrToast();
  const [aside, setAside] = useState<{ path: string; bytes: number } | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    void invoke('backup_set_aside').then((r) => {
      if (live && r.ok && r.value) setAside(r.value);
    });
    return () => {
      live = false;
    };
  }, []);

  if (!aside) return null;
  const answer = async (cmd: 'backup_set_aside_delete' | 'backup_set_aside_keep') => {
    setBusy(true);
    const r = await call(cmd);
    setBusy(false);
    if (!r.ok) return;
    setAside(null);
    if (cmd === 'backup_set_aside_delete') toast('success', 'The previous vault was deleted.');
  };
  return (
    <Dialog
      title="Your previous vault was set aside"
      description={
        <>
          The restore moved the vault that was here to <code className="path">{aside.path}</code> (
          {formatSize(aside.bytes)}). Keep it until you are sure the restored vault has everything you need.
        </>
      }
      onClose={() => setAside(null)}
      footer={
        <>
          <button type="button" className="btn" data-autofocus disabled={busy} onClick={() => void answer('backup_set_aside_keep')}>
            Keep it
          </button>
          <button
            type="button"
            className="btn btn-danger"
            disabled={busy}
            aria-busy={busy}
            onClick={() => void answer('backup_set_aside_delete')}
          >
            Delete the previous vault
          </button>
        </>
      }
    />
  );
}
