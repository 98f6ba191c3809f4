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

// Why the slot is empty: an unlock holds the vault (locked), start-up could not
// read the header (its own error), or there is no vault. Only the last may lead
// the front end to offer creating one.
inline CommandError empty_slot_error(const AppState& state) {
  if (state.unlock_running) return vault::VaultError(vault::VaultError::Kind::locked);
  if (state.open_error) return *state.open_error;
  return vault::VaultError(vault::VaultError::Kind::no_vault);
}

inline std::expected<vault::Vault*, CommandError> unlocked_vault(const AppState& state,
                                                                 SessionLock& slot) {
  if (slot.poisoned()) return fail(CommandError::state_unavailable());
  if (!slot->has_value()) return fail(empty_slot_error(state));
  vault::Vault& v = **slot;
  if (!v.unlocked()) return fail(vault::VaultError(vault::VaultError::Kind::locked));
  return &v;
}

// Runs `f` on the unlocked vault with the session lock held throughout; `f`
// returns a std::expected whose error is a CommandError.
template <class F>
auto with_unlocked_vault(AppState& state, F&& f) -> decltype(f(std::declval<vault::Vault&>())) {
  auto slot = state.session.lock();
  auto v = unlocked_vault(state, slot);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::forward<F>(f)(**v);
}

}  // namespace wf::app::items
