// The unlocked window: sidebar, list column and detail column (wide), or the
// single column with tabs (narrow).
import { TitleStrip } from '../components/TitleStrip';
import { NarrowVault } from './NarrowVault';
import { WideVault } from './wide/WideVault';

export { readProgress } from './wide/events';
export { SHORTCUT_LINE } from './wide/WideVault';

export function VaultView({ narrow, onLocked }: { narrow: boolean; onLocked: () => void }) {
  return (
    <>
      <TitleStrip />
      {narrow ? <NarrowVault onLocked={onLocked} /> : <WideVault onLocked={onLocked} />}
    </>
  );
}
