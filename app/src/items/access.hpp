// The unlocked vault behind a held session lock, or the error that item and
// folder commands answer instead.
#pragma once

#include <expected>
#include <optional>
#include <utility>

#include "wf/app/errors.hpp"
#include "wf/app/state.hpp"
#include "wf/app/sync.hpp"
#include "wf/vault/vault.hpp"

namespace wf::app::items {

using SessionLock = Guarded<std::optional<vault::Vault>>::Lock;

inline std::unexpected<CommandError> fail(CommandError e) {
  return std::unexpected(std::move(e));
}

inline std::expected<vault::Vault*, CommandError> unlocked_vault(SessionLock& slot) {
  if (slot.poisoned()) return fail(CommandError::internal("Vault state is unavailable."));
  if (!slot->has_value()) return fail(vault::VaultError(vault::VaultError::Kind::no_vault));
  vault::Vault& v = **slot;
  if (!v.unlocked()) return fail(vault::VaultError(vault::VaultError::Kind::locked));
  return &v;
}

// Runs `f` on the unlocked vault with the session lock held throughout; `f`
// returns a std::expected whose error is a CommandError.
template <class F>
auto with_unlocked_vault(AppState& state, F&& f) -> decltype(f(std::declval<vault::Vault&>())) {
  auto slot = state.session.lock();
  auto v = unlocked_vault(slot);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::forward<F>(f)(**v);
}

}  // namespace wf::app::items
