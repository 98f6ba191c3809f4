// The unlocked vault behind a held session lock, or the error that item and
// folder commands answer instead.
#pragma once

#include <expected>
#include <optional>

#include "wf/app/errors.hpp"
#include "wf/app/sync.hpp"
#include "wf/vault/vault.hpp"

namespace wf::app::items {

using SessionLock = Guarded<std::optional<vault::Vault>>::Lock;

inline std::expected<vault::Vault*, CommandError> unlocked_vault(SessionLock& slot) {
  if (slot.poisoned())
    return std::unexpected(CommandError::internal("Vault state is unavailable."));
  if (!slot->has_value()) return std::unexpected(CommandError(vault::VaultError::Kind::no_vault));
  vault::Vault& v = **slot;
  if (!v.unlocked()) return std::unexpected(CommandError(vault::VaultError::Kind::locked));
  return &v;
}

}  // namespace wf::app::items
