// Every command the core answers, with its arguments and its answer: the one
// place to change when a command changes. test/commands.test.ts holds the
// names equal to the core's command table.
import type {
  PassphraseRequest,
  PasswordRequest,
  BackupInfo,
  ImportKind,
  ImportPreview,
  ImportResult,
  InterruptedImport,
  UpdateResult,
} from './panes/texts';
import type { SecurityReport } from './panes/SecurityCentre';
import type { SecurityReportSummary } from './vault/lists';
import type { StrengthReport } from './strength';
import type {
  BackupReminder,
  BiometricStatus,
  BreachDisclosure,
  Calibration,
  BrowserPairing,
  ClientsReport,
  GeneratedSecret,
  Guidance,
  ScanResult,
  SettingsRecord,
  SshAgentKeys,
  UpdateDisclosure,
  VaultStatus,
} from './types';
import type {
  EditableItem,
  FieldInput,
  FilePreview,
  FileRow,
  Folder,
  ItemInput,
  ItemSummary,
  ItemType,
  ItemView,
  TotpCode,
  TotpPreview,
} from './vault/model';

interface Signature<A, R> {
  args: A;
  result: R;
}
// Only the types matter; the object itself gives the names at run time.
const sig = <A = Record<string, never>, R = null>() => ({}) as Signature<A, R>;

type Id = { id: string };
type FieldRef = { id: string; fieldKey: string };
type EnvKey = { id: string; key: string };
type Enabled = { enabled: boolean };

export const COMMANDS = {
  vault_status: sig<Record<string, never>, VaultStatus>(),
  vault_path: sig<Record<string, never>, string>(),
  vault_activity: sig(),
  vault_lock: sig(),
  vault_calibrate: sig<Record<string, never>, Calibration>(),
  vault_create: sig<{ password: string }>(),
  vault_unlock: sig<{ password: string }>(),
  vault_change_password: sig<{ oldPassword: string; newPassword: string }>(),

  settings_get: sig<Record<string, never>, SettingsRecord>(),
  settings_set: sig<{ settings: SettingsRecord }, SettingsRecord>(),

  generate_password: sig<{ request: PasswordRequest }, GeneratedSecret>(),
  generate_passphrase: sig<{ request: PassphraseRequest }, GeneratedSecret>(),

  password_strength: sig<{ password: string }, StrengthReport>(),
  security_report: sig<Record<string, never>, SecurityReport>(),
  security_summary: sig<Record<string, never>, SecurityReportSummary>(),
  security_reuse_groups: sig<Record<string, never>, unknown>(),
  security_guidance: sig<Record<string, never>, Guidance[]>(),

  items_list: sig<Record<string, never>, ItemSummary[]>(),
  item_summary: sig<Id, ItemSummary>(),
  folders_list: sig<Record<string, never>, Folder[]>(),
  item_get: sig<Id, ItemView>(),
  item_get_editable: sig<Id, EditableItem>(),
  item_template: sig<{ itemType: ItemType }, FieldInput[]>(),
  item_reveal_field: sig<FieldRef, string>(),
  item_reveal_history: sig<{ id: string; index: number }, string>(),
  item_create: sig<{ input: ItemInput }, string>(),
  item_update: sig<{ id: string; input: ItemInput }>(),
  item_delete: sig<Id>(),
  item_toggle_favorite: sig<Id, boolean>(),
  item_mark_used: sig<Id, ItemSummary | null>(),
  item_restore_password: sig<{ id: string; index: number }>(),
  item_clear_history: sig<Id>(),

  folder_create: sig<{ name: string }, string>(),
  folder_rename: sig<{ id: string; name: string }>(),
  folder_delete: sig<Id>(),

  item_copy_field: sig<FieldRef>(),
  item_copy_history: sig<{ id: string; index: number }>(),
  clipboard_copy: sig<{ value: string }>(),
  clipboard_clear: sig(),
  open_url: sig<FieldRef>(),

  totp_code: sig<Id, TotpCode>(),
  totp_preview: sig<{ input: string }, TotpPreview>(),
  totp_copy: sig<Id>(),

  recovery_sheet_save: sig<{ body: string }, string | null>(),
  export_csv: sig<{ masterPassword: string }, string | null>(),
  import_preview: sig<
    { kind?: ImportKind; password?: string; keyFile?: string },
    ImportPreview | null
  >(),
  import_commit: sig<{ folderName?: string | null; includeDuplicates?: boolean }, ImportResult>(),
  import_pick_key_file: sig<Record<string, never>, string | null>(),
  import_cancel: sig(),
  import_interrupted: sig<Record<string, never>, InterruptedImport | null>(),

  files_list: sig<Record<string, never>, FileRow[]>(),
  file_preview: sig<Id, FilePreview>(),
  file_reveal_env_value: sig<EnvKey, string>(),
  file_copy_env_value: sig<EnvKey>(),
  file_add_dialog: sig<{ attachedTo?: string | null }, string[]>(),
  file_replace: sig<Id, boolean>(),
  file_export: sig<Id, string | null>(),
  file_rename: sig<{ id: string; name: string }>(),
  file_delete: sig<Id>(),

  update_disclosure: sig<Record<string, never>, UpdateDisclosure>(),
  update_set_enabled: sig<Enabled, SettingsRecord>(),
  update_check: sig<Record<string, never>, UpdateResult>(),

  breach_disclosure: sig<Record<string, never>, BreachDisclosure>(),
  breach_set_enabled: sig<Enabled, SettingsRecord>(),
  breach_scan: sig<Record<string, never>, ScanResult>(),

  backup_create: sig<
    { masterPassword?: string | null; backupPassphrase?: string | null },
    BackupInfo | null
  >(),
  backup_verify: sig<{ passphrase: string }, { info?: BackupInfo } | null>(),
  backup_restore: sig<{ passphrase: string; replaceExisting: boolean }, BackupInfo | null>(),
  backup_reminder: sig<Record<string, never>, BackupReminder>(),
  backup_reminder_snooze: sig(),
  backup_set_aside: sig<Record<string, never>, { path: string; bytes: number } | null>(),
  backup_set_aside_delete: sig(),
  backup_set_aside_keep: sig(),

  biometric_status: sig<Record<string, never>, BiometricStatus>(),
  biometric_enroll: sig<{ masterPassword: string }>(),
  biometric_disable: sig(),
  vault_unlock_biometric: sig(),

  clients_report: sig<Record<string, never>, ClientsReport>(),
  client_revoke: sig<{ id: number }, ClientsReport>(),
  browser_pairings_list: sig<Record<string, never>, BrowserPairing[]>(),
  browser_pairing_remove: sig<{ id: string }, BrowserPairing[]>(),

  ssh_agent_keys: sig<Record<string, never>, SshAgentKeys>(),
  ssh_agent_offer: sig<{ id: string; offered: boolean }, SshAgentKeys>(),
};

export type Commands = typeof COMMANDS;
export type CommandName = keyof Commands;
export type ArgsOf<C extends CommandName> = Commands[C]['args'];
export type ResultOf<C extends CommandName> = Commands[C]['result'];
// Commands without arguments may be called with none.
export type ArgList<C extends CommandName> = Record<string, never> extends ArgsOf<C>
  ? [args?: ArgsOf<C>]
  : [args: ArgsOf<C>];
