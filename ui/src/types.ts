// Records the core sends that more than one screen reads.
export interface VaultStatus {
  exists: boolean;
  unlocked: boolean;
  retryAfterSecs?: number;
  // How long the last unlock's key derivation took on this computer.
  unlockMs?: number;
  alreadyOpen: boolean;
  biometricEnrolled: boolean;
  permissions: string;
  settingsUnreadable: boolean;
  possibleRollback: boolean;
  // Set only after start-up repaired what an interrupted restore left.
  restoreInterrupted?: 'kept' | 'finished';
}

export interface Calibration {
  memoryMib: number;
  iterations: number;
  measuredMs: number;
}

export interface GeneratedSecret {
  value: string;
  entropyBits: number;
}

export type SettingsRecord = Record<string, unknown> & {
  autoLockSecs?: number;
  lockOnBlur?: boolean;
  clipboardClearSecs?: number;
  keepPasswordHistory?: boolean;
  quickUnlockDays?: number;
};

// The SSH key items the agent offers on this device (item ids).
export interface SshAgentKeys {
  offered: string[];
}

export interface BiometricStatus {
  supported: boolean;
  enrolled: boolean;
  name: string | null;
  reason: string | null;
  memoryOnly?: boolean;
  ready?: boolean;
}

export interface BackupReminder {
  due: boolean;
  lastBackupAt: number | null;
}

export interface UpdateDisclosure {
  enabled: boolean;
  host: string;
  current?: string;
}

// Programs allowed to use the vault through the control socket (wrenfold-cli),
// and what they took; kept in memory only.
export interface ClientAllowance {
  id: number;
  program: string;
  terminal: string | null;
  grantedAt: number;
  lastUsedAt: number;
}

export interface ClientAccessRecord {
  program: string;
  item: string;
  field: string;
  action: 'shown' | 'copied' | 'code' | 'filled';
  at: number;
}

// A browser extension paired with this app; `phrase` is the four words shown when pairing.
export interface BrowserPairing {
  id: string;
  name: string;
  phrase: string | null;
  pairedMs: number;
  lastUsedMs: number;
}

export interface ClientsReport {
  allowances: ClientAllowance[];
  accessLog: ClientAccessRecord[];
}

export interface Guidance {
  kind: string;
  what: string;
  why: string;
  how: string;
}

export interface BreachDisclosure {
  enabled: boolean;
  host: string;
  prefixChars?: number;
  hashChars?: number;
}

export interface ScanResult {
  checked: number;
  hits: { itemId: string; itemName: string; count: number }[];
  unchecked: number;
}
