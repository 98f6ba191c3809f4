// Reading one item's record for the clipboard and one-time-code commands: the
// identifier is checked before the vault is touched, and the session lock is
// held only while the record is read.
#pragma once

#include <expected>
#include <string_view>

#include "wf/app/errors.hpp"
#include "wf/app/state.hpp"
#include "wf/vault/id.hpp"
#include "wf/vault/vault.hpp"

namespace wf::app::commands {

inline std::expected<vault::ItemSecret, CommandError> read_item_record(AppState& state,
                                                                       const vault::Id& id) {
  auto slot = state.session.lock();
  if (slot.poisoned())
    return std::unexpected(CommandError::internal("Vault state is unavailable."));
  if (!slot->has_value())
    return std::unexpected(CommandError::from(vault::VaultError::Kind::no_vault));
  const vault::Vault& v = **slot;
  if (!v.unlocked()) return std::unexpected(CommandError::from(vault::VaultError::Kind::locked));
  auto record = vault::read_record(v, id);
  if (!record) return std::unexpected(record.error());
  return std::move(*record);
}

}  // namespace wf::app::commands
