// The unlocked window: sidebar, list column and detail column (wide), or the
// single column with tabs (narrow).
import { useState } from 'react';
import { TitleStrip } from '../components/TitleStrip';
import { useClipboardToasts } from '../vault/useVault';
import { SetAsideOffer } from '../vault/SetAsideOffer';
import { ImportInterrupted } from '../vault/ImportInterrupted';
import { NarrowVault } from './NarrowVault';
import { WideVault } from './wide/WideVault';

export { readProgress } from './wide/events';
export { SHORTCUT_LINE } from './wide/WideVault';

export function VaultView({ narrow, onLocked }: { narrow: boolean; onLocked: () => void }) {
  // The open item outlives a switch of layout: the other layout opens with it.
  const [openItem, setOpenItem] = useState<string | null>(null);
  useClipboardToasts();
  return (
    <>
      <TitleStrip />
      <SetAsideOffer />
      <ImportInterrupted />
      {narrow ? (
        <NarrowVault onLocked={onLocked} openItem={openItem} onItemShown={setOpenItem} />
      ) : (
        <WideVault onLocked={onLocked} openItem={openItem} onItemShown={setOpenItem} />
      )}
    </>
  );
}
