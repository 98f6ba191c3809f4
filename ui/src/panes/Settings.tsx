// The settings pane: lock policy, biometric unlock, master password, backups,
// import and export, terminal access, updates and the product's own description, a file a section.
import { useEffect, useId } from 'react';
import { invoke } from '../bridge';
import { TabStrip } from '../components/small';
import type { SettingsRecord } from '../types';
import { AboutSection } from './settings/AboutSection';
import { BackupSection } from './settings/BackupSection';
import { SecuritySection } from './settings/SecuritySection';
import { TerminalSection } from './settings/TerminalSection';
import { TransferSection } from './settings/TransferSection';

export { asSettings } from './settings/parts';
export { MIN_BACKUP_PASSPHRASE } from './settings/BackupSection';

export type Section = 'security' | 'backup' | 'transfer' | 'terminal' | 'about';

const SECTIONS = [
  { id: 'security', label: 'Security' },
  { id: 'backup', label: 'Backup' },
  { id: 'transfer', label: 'Import & Export' },
  { id: 'terminal', label: 'Terminal' },
  { id: 'about', label: 'About' },
];

export function SettingsPane({
  settings,
  onSettings,
  section,
  onSection,
  onVaultChanged,
  onBackupMade,
}: {
  settings: SettingsRecord | null;
  onSettings: (s: SettingsRecord) => void;
  section: Section;
  onSection: (s: Section) => void;
  onVaultChanged: () => void;
  onBackupMade: () => void;
}) {
  // A preview staged in the core is dropped whenever this pane goes away.
  useEffect(() => () => void invoke('import_cancel'), []);
  const tabsId = useId();
  return (
    <div className="pane tool-pane settings">
      <div className="pane-title">
        <h1>Settings</h1>
        <p className="secondary">Everything except two optional checks — breaches and updates — works offline.</p>
      </div>
      <TabStrip tabs={SECTIONS} selected={section} onSelect={(id) => onSection(id as Section)} label="Settings sections" />
      <div
        className="settings-body"
        role="tabpanel"
        id={tabsId}
        aria-label={SECTIONS.find((s) => s.id === section)?.label}
      >
        {section === 'security' && <SecuritySection settings={settings} onSettings={onSettings} />}
        {section === 'backup' && <BackupSection onBackupMade={onBackupMade} onVaultChanged={onVaultChanged} />}
        {section === 'transfer' && <TransferSection onVaultChanged={onVaultChanged} />}
        {section === 'terminal' && <TerminalSection />}
        {section === 'about' && <AboutSection onSettings={onSettings} />}
      </div>
    </div>
  );
}
