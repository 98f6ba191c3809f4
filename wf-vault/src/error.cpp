#include "wf/vault/error.hpp"

namespace wf::vault {

using K = VaultError::Kind;

std::string_view VaultError::code() const noexcept {
  switch (kind_) {
    case K::wrong_password:
      return "wrong_password";
    case K::locked:
      return "locked";
    case K::no_vault:
      return "no_vault";
    case K::vault_exists:
      return "vault_exists";
    case K::not_found:
      return "not_found";
    case K::unsupported_version:
      return "unsupported_version";
    case K::corrupted:
      return "corrupted";
    case K::bad_identifier:
      return "bad_identifier";
    case K::weak_master_password:
      return "weak_master_password";
    case K::already_open:
      return "already_open";
    case K::too_large:
      return "too_large";
    case K::rate_limited:
      return "rate_limited";
    case K::crypto:
      return "crypto_error";
    case K::storage:
      return "storage_error";
    case K::codec:
      return "storage_error";
  }
  return "internal";
}

std::string VaultError::text() const {
  switch (kind_) {
    case K::wrong_password:
      return "incorrect master password";
    case K::locked:
      return "the vault is locked";
    case K::no_vault:
      return "no vault exists at this location";
    case K::vault_exists:
      return "a vault already exists at this location";
    case K::not_found:
      return "item not found";
    case K::unsupported_version:
      return "unsupported vault format version";
    case K::corrupted:
      return "the vault file is malformed or corrupted";
    case K::bad_identifier:
      return "malformed identifier";
    case K::weak_master_password:
      return "the master password does not meet the minimum requirements";
    case K::already_open:
      return "this vault is already open in another window";
    case K::too_large:
      return "that file is larger than the vault accepts";
    case K::rate_limited:
      return "too many failed unlock attempts; try again in " + std::to_string(seconds_) +
             " seconds";
    case K::crypto:
      return "cryptographic operation failed";
    case K::storage:
      return io_ ? "storage error: " + io_.message() : std::string("storage error");
    case K::codec:
      return "could not encode or decode vault data";
  }
  return "error";
}

}  // namespace wf::vault
