// After an unlock: what an import the lock cut short had added, told once.
import { useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { Dialog } from '../components/Dialog';
import { Notice } from '../components/Notice';
import { interruptedImportText } from '../panes/texts';
import type { InterruptedImport } from '../panes/texts';

export function ImportInterrupted() {
  const [note, setNote] = useState<InterruptedImport | null>(null);

  useEffect(() => {
    let live = true;
    void invoke('import_interrupted').then((r) => {
      if (live && r.ok && r.value) setNote(r.value);
    });
    return () => {
      live = false;
    };
  }, []);

  if (!note) return null;
  const [what, again] = interruptedImportText(note);
  return (
    <Dialog
      title="An import was cut short"
      description={
        <Notice tone="info" quiet>
          <p>{what}</p>
          <p className="gap-top">{again}</p>
        </Notice>
      }
      onClose={() => setNote(null)}
      footer={
        <button type="button" className="btn btn-primary" data-autofocus onClick={() => setNote(null)}>
          OK
        </button>
      }
    />
  );
}
