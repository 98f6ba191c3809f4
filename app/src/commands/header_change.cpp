/*
 * Replaces a vault's header in two short holds of the session lock, with the slow derivation
 * between them. The first hold yields a header copy and a LockWatch, which are all that `derive`
 * is given. The second hold repeats the tests of the first, because the slot may have been emptied
 * or locked meanwhile, and compares headers before replace_header runs.
 */
#include "commands/header_change.hpp"

#include <optional>

#include "items/access.hpp"
#include "wf/vault/vault.hpp"

namespace wf::app::commands {

using vault::VaultError;
using K = VaultError::Kind;

std::expected<void, CommandError> rewrite_header(AppState& state, NeedsSession needs,
                                                 const DeriveHeader& derive) {
  std::optional<vault::VaultHeader> seen;
  std::optional<LockWatch> watch;
  {
    // The inner scope releases this hold before `derive` starts.
    auto slot = state.session.lock();
    if (slot.poisoned()) return std::unexpected(CommandError::state_unavailable());
    if (!slot->has_value()) return std::unexpected(items::empty_slot_error(state));
    if (needs == NeedsSession::yes && !(*slot)->unlocked()) {
      return std::unexpected(VaultError(K::locked));
    }
    seen = (*slot)->header;
    watch.emplace(state);  // while the lock is held: a Lock after this one is seen
  }

  auto next = derive(*seen, *watch);
  // Tested before the result of `derive`, so a derivation that failed after a Lock is reported as
  // locked.
  if (watch->locked_since()) return std::unexpected(VaultError(K::locked));
  if (!next) return std::unexpected(std::move(next.error()));

  auto slot = state.session.lock();
  if (slot.poisoned()) return std::unexpected(CommandError::state_unavailable());
  if (!slot->has_value()) return std::unexpected(items::empty_slot_error(state));
  vault::Vault& v = **slot;
  if (watch->locked_since() || (needs == NeedsSession::yes && !v.unlocked())) {
    return std::unexpected(VaultError(K::locked));
  }
  if (!vault::same_header(v.header, *seen)) {
    return std::unexpected(CommandError::record(
        "vault_changed",
        "The vault's keys were changed by another request meanwhile; nothing was changed. "
        "Try again."));
  }
  if (auto ok = vault::replace_header(v, std::move(*next)); !ok) {
    return std::unexpected(CommandError(ok.error()));
  }
  return {};
}

}  // namespace wf::app::commands
