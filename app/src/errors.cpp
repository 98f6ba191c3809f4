/*
 * Turns vault and crypto errors into the errors that commands answer with: a code, a sentence for
 * the user and, for a lock-out, the wait. Crypto errors are first converted to vault errors, so
 * both take the same path. The remaining functions give fixed failures one wording wherever they
 * arise.
 */
#include "wf/app/errors.hpp"

namespace wf::app {

namespace {

using K = vault::VaultError::Kind;

// The switch has no default, so a compiler that checks enum switches can point out a new kind
// without a sentence. The last return covers a value outside the enum.
std::string_view sentence(K kind) noexcept {
  switch (kind) {
    case K::wrong_password:
      return "That master password did not unlock the vault.";
    case K::locked:
      return "The vault is locked.";
    case K::no_vault:
      return "No vault has been created yet.";
    case K::vault_exists:
      return "A vault already exists on this computer.";
    case K::not_found:
      return "That item no longer exists.";
    case K::unsupported_version:
      return "This vault was written by a different version of Wrenfold and cannot be opened "
             "safely.";
    case K::corrupted:
      return "The vault data failed its integrity check. It may have been modified or damaged.";
    case K::bad_identifier:
      return "That reference is not valid.";
    case K::weak_master_password:
      return "That master password is too short.";
    case K::already_open:
      return "This vault is already open in another window.";
    case K::too_large:
      return "That file is larger than the vault accepts.";
    case K::rate_limited:
      return "Too many failed attempts.";
    case K::crypto:
      return "A cryptographic operation failed.";
    case K::storage:
      return "The vault could not be read or written.";
    case K::codec:
      return "The vault data could not be decoded.";
  }
  return "Something went wrong.";
}

}  // namespace

CommandError CommandError::from(const vault::VaultError& e) {
  std::optional<std::uint64_t> retry;
  // Only a lock-out has a wait to report; for the other kinds it stays empty.
  if (e == K::rate_limited) retry = e.retry_after_secs();
  CommandError out(std::string(e.code()), std::string(sentence(e.kind())), retry, false);
  // Kept beside the text, so that the kind is not lost once the sentence is chosen.
  out.kind_ = e.kind();
  return out;
}

CommandError CommandError::from(crypto::CryptoError e) {
  return from(vault::VaultError::from(e));
}

CommandError CommandError::state_unavailable() {
  return internal("Vault state is unavailable.");
}

CommandError CommandError::import_state_unavailable() {
  return internal("Import state is unavailable.");
}

CommandError CommandError::no_id() {
  return internal("Could not create an id.");
}

CommandError CommandError::unreadable_file() {
  return record("open_failed", "That file cannot be read.");
}

// Uses the shared constant, which the command table also gives as the incomplete text for
// update_set_enabled, so both cases read alike.
CommandError CommandError::settings_not_saved() {
  return record("storage_error", kSettingsNotSaved);
}

}  // namespace wf::app
