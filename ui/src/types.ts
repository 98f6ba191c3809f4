export interface VaultStatus {
  exists: boolean;
  unlocked: boolean;
  retryAfterSecs?: number;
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
